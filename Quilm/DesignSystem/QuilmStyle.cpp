#include "QuilmStyle.h"

#include "KeyboardActivation.h"

#include <QCoreApplication>
#include <QQuickStyle>

namespace QuilmStyle {

void install()
{
    // Basic draws every part with the palette's roles and nothing from the desktop, so the
    // window's design-system palette reaches every control.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // Return presses the focused button as Space does, in every control of every window.
    KeyboardActivation::install(QCoreApplication::instance());
}

} // namespace QuilmStyle
