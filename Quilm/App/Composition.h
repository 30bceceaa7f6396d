#pragma once

class TerminationCoordinator;

namespace Composition {

/**
 * @brief Plugs the subsystems together, once, at start-up: installs every implementation that a
 * lower subsystem reaches through an interface of its own (Installed<...>) and adds the clean-up
 * steps of the bounded quit to @p termination. The only place that sees every subsystem.
 */
void installServices(TerminationCoordinator &termination);

/**
 * @brief How long a quit's save waits for the speech still in recognition: what is left of the
 * quit's bound (QuilmApp::kTerminationTimeoutMs, 5 s) is enough to write the record.
 */
inline constexpr int quitSettleLimitMs = 4000;

/**
 * @brief The start-up's knowledge-base work is still running, on a thread the exit does not wait
 * for: opening the knowledge base (its embedding model read from disk) writes nothing, and its
 * pass, stopped by the quit, stores each record whole or not at all.
 */
[[nodiscard]] bool knowledgeStillOpening();

} // namespace Composition
