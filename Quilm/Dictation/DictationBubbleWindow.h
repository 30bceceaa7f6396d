#pragma once

#include <QPoint>

#include "SharedInstance.h"

#include "DictationBubblePresenting.h"

#include <QObject>
#include <QPointer>

#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

/**
 * @brief The floating dictation bubble: a frameless, always-on-top window that never takes the
 * focus (or the paste would land in it), centred at the top of the screen under the pointer and
 * sized to its content: with room for the capsule's shadow where a compositor shows it, else cut
 * to the capsule. Made anew for each dictation. GUI thread.
 */
class DictationBubbleWindow : public QObject, public DictationBubblePresenting, public SharedInstance<DictationBubbleWindow>
{
    Q_OBJECT

public:
    /** @brief The smallest size of the window. */
    static constexpr int minWidth = 60;
    static constexpr int minHeight = 24;
    /** @brief Gap between the top of the screen's free area and the capsule. */
    static constexpr int topMargin = 8;
    /** @brief How long after a change of state the bubble is placed again. */
    static constexpr int placeDelayMs = 50;

    /** @brief Builds its window with @p engine, or with an engine of its own when null. */
    explicit DictationBubbleWindow(QQmlEngine *engine = nullptr, QObject *parent = nullptr);
    ~DictationBubbleWindow() override;

    void show(QuickDictationManager *manager) override;
    void dismiss() override;

    /** @brief Where the pointer is on the screen now (the bubble follows it while dragged). */
    [[nodiscard]] Q_INVOKABLE QPoint pointerPosition() const;

    /** @brief The window while a bubble is shown. */
    [[nodiscard]] QQuickWindow *window() const { return m_window; }

    /**
     * @brief Whether what lies behind a window shows through its transparent parts: a compositing
     * manager runs on X11, or the session is Wayland's. Asked anew at every show().
     */
    [[nodiscard]] static bool compositing();

Q_SIGNALS:
    /** @brief A new bubble window is made, before it is first shown. */
    void windowMade(QQuickWindow *window);

private:
    void place();
    /** Without a compositor the window is cut to the capsule's shape: its corners would show black. */
    void updateMask();

    QPointer<QQmlEngine> m_engine;
    bool m_ownsEngine = false;
    QPointer<QQuickWindow> m_window;
    /** Places the window again a moment after a change of state, once its content has its new size. */
    QTimer m_placeSoon;
    int m_shownWidth = 0;
};
