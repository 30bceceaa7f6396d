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
/** @brief The quit's clean-up step that waits for the recognition thread to leave its decode. */
inline constexpr char quitRecognitionTask[] = "recognition thread";

} // namespace Composition
