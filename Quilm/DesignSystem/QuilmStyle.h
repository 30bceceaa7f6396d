#pragma once

/**
 * @brief The one Qt Quick Controls style of the application, chosen before any QML is loaded.
 *
 * Every control file imports plain QtQuick.Controls; the style behind it is chosen here, once, so
 * no screen mixes styles. The design system's palette (QuilmWindow) is drawn through this style's
 * palette roles. It also makes Return and Enter press the focused button (KeyboardActivation).
 */
namespace QuilmStyle {

/** @brief Chooses the style and the keys of the controls; call before the first QML engine is created. */
void install();

} // namespace QuilmStyle
