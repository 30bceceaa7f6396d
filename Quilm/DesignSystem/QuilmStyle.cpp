#include "QuilmStyle.h"

#include <QQuickStyle>

namespace QuilmStyle {

void install()
{
    // Basic draws every part with the palette's roles and nothing from the desktop, so the
    // window's design-system palette reaches every control.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

} // namespace QuilmStyle
