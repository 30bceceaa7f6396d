#pragma once

class TerminationCoordinator;

namespace Composition {

/**
 * @brief Plugs the subsystems together, once, at start-up: installs every implementation that a
 * lower subsystem reaches through an interface of its own (Installed<...>) and adds the clean-up
 * steps of the bounded quit to @p termination. The only place that sees every subsystem.
 */
void installServices(TerminationCoordinator &termination);

} // namespace Composition
