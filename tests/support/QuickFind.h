#pragma once

#include <QQuickItem>
#include <QString>

namespace QuickFind {

/** @brief The first visible item named @p name below @p under, depth first; nullptr when none. */
inline QQuickItem *visibleDescendant(QQuickItem *under, const QString &name)
{
    if (!under)
        return nullptr;
    for (QQuickItem *child : under->childItems()) {
        if (child->objectName() == name && child->isVisible())
            return child;
        if (QQuickItem *found = visibleDescendant(child, name))
            return found;
    }
    return nullptr;
}

} // namespace QuickFind
