#include "KeyboardActivation.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

class ReturnPressesButtons : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        auto *window = qobject_cast<QQuickWindow *>(watched);
        if (!window)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;

        if (event->type() == QEvent::KeyPress) {
            if (!isButton(window->activeFocusItem()))
                return false;
            // Held down, the key repeats; a button is pressed once.
            if (!key->isAutoRepeat()) {
                m_window = window;
                sendSpace(window, QEvent::KeyPress);
            }
            return true;
        }
        if (m_window != window)
            return false;
        if (!key->isAutoRepeat()) {
            m_window = nullptr;
            sendSpace(window, QEvent::KeyRelease);
        }
        return true;
    }

private:
    /** A button, or a closed drop-down (Return opens its list, as Space does; an open one takes Return as the pick). */
    static bool isButton(const QQuickItem *item)
    {
        if (item && item->inherits("QQuickComboBox")) {
            const auto *list = item->property("popup").value<QObject *>();
            return !item->property("editable").toBool() && !(list && list->property("visible").toBool());
        }
        return item && item->inherits("QQuickAbstractButton") && !item->inherits("QQuickMenuItem");
    }

    static void sendSpace(QQuickWindow *window, QEvent::Type type)
    {
        QKeyEvent space(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(window, &space);
    }

    /** The window whose button the last Return pressed, until the key is released. */
    QPointer<QQuickWindow> m_window;
};

} // namespace

namespace KeyboardActivation {

void install(QCoreApplication *application)
{
    static const QString name = QStringLiteral("quilmReturnPressesButtons");
    if (!application || application->findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
        return;
    auto *filter = new ReturnPressesButtons(application);
    filter->setObjectName(name);
    application->installEventFilter(filter);
}

} // namespace KeyboardActivation
