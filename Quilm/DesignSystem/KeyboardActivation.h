#pragma once

class QCoreApplication;

/**
 * @brief Return and Enter press the focused button, as Space does, in every window.
 *
 * Qt Quick's buttons (and the switches, rows and chips built on them) answer only Space; on the
 * desktop Return activates the focused control too. One filter on the application turns a Return
 * or Enter on a focused button into the Space press and release it stands for, so every control
 * answers both without each screen handling the key. A closed drop-down opens its list on it; an
 * open one picks the marked entry with it. Menu items keep their own Return handling; any other
 * item (a text field, a list) receives Return unchanged.
 */
namespace KeyboardActivation {

/** @brief Installs the filter on @p application; a second call does nothing. */
void install(QCoreApplication *application);

} // namespace KeyboardActivation
