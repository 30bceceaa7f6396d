#include "UiSnapshot.h"

#include "AtomicFile.h"

#include <QColor>
#include <QEasingCurve>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QMouseEvent>
#include <QPointer>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr int intervalMs = 200;
// How many of the last presses the file lists: more than a test sends between two looks.
constexpr qsizetype listedPresses = 16;

QString typeName(const QObject *object)
{
    // QML types built from a file carry a suffix ("RecordingButton_QMLTYPE_12"); the name is enough.
    QString name = QString::fromLatin1(object->metaObject()->className());
    const qsizetype cut = name.indexOf(QLatin1String("_QML"));
    if (cut > 0)
        name.truncate(cut);
    return name;
}

/** The type names of @p object and of the types it derives from, down to the class @p base. */
QJsonArray typeChain(const QObject *object, const char *base)
{
    QJsonArray kinds;
    for (const QMetaObject *meta = object->metaObject(); meta && meta != &QObject::staticMetaObject; meta = meta->superClass()) {
        QString name = QString::fromLatin1(meta->className());
        const qsizetype cut = name.indexOf(QLatin1String("_QML"));
        if (cut > 0)
            name.truncate(cut);
        kinds.append(name);
        if (qstrcmp(meta->className(), base) == 0)
            break;
    }
    return kinds;
}

QJsonArray rectArray(const QRectF &rect)
{
    return {qRound(rect.x()), qRound(rect.y()), qRound(rect.width()), qRound(rect.height())};
}

QString colourName(const QVariant &value)
{
    return value.value<QColor>().name(QColor::HexArgb);
}

/**
 * The colours @p item draws with, as "#aarrggbb": a text's or a symbol's "color", a rectangle's
 * "fill" (with its corner "radius" when it has one) and, when it has one, its "border" with its
 * "borderWidth".
 */
void addColours(const QQuickItem *item, QJsonObject &entry)
{
    const bool text = item->inherits("QQuickText") || item->inherits("QQuickTextEdit") || item->inherits("QQuickTextInput");
    if (text || item->inherits("QQuickIconImage") || item->inherits("QQuickIconLabel")) {
        const QVariant colour = item->property("color");
        if (colour.metaType().id() == QMetaType::QColor)
            entry.insert(QStringLiteral("color"), colourName(colour));
        return;
    }
    if (!item->inherits("QQuickRectangle"))
        return;
    entry.insert(QStringLiteral("fill"), colourName(item->property("color")));
    if (const qreal radius = item->property("radius").toReal(); radius > 0)
        entry.insert(QStringLiteral("radius"), radius);
    if (const auto *border = item->property("border").value<QObject *>()) {
        const qreal width = border->property("width").toReal();
        const QColor colour = border->property("color").value<QColor>();
        // (a rectangle given no border keeps the pen it starts with, one opaque black pixel, undrawn)
        const bool untouched = width == 1 && colour == QColor(Qt::black);
        if (width > 0 && colour.alpha() > 0 && !untouched) {
            entry.insert(QStringLiteral("border"), colour.name(QColor::HexArgb));
            entry.insert(QStringLiteral("borderWidth"), width);
        }
    }
}

/**
 * The properties @p item animates whenever they change, each with the length of its animation in
 * milliseconds ({"opacity": 300}), and in @p easings the curve it eases along by the name of its
 * type ({"opacity": "InOutQuad"}); only the animations that are on. The engine makes a behaviour's
 * animation when the property first changes: until then its length and curve are null.
 */
QJsonObject behaviours(const QQuickItem *item, QJsonObject &easings)
{
    static const QMetaEnum curveTypes = QMetaEnum::fromType<QEasingCurve::Type>();
    QJsonObject animated;
    for (const QObject *child : item->children()) {
        if (!child->inherits("QQuickBehavior") || !child->property("enabled").toBool())
            continue;
        const auto *animation = child->property("animation").value<QObject *>();
        const QString name = child->property("targetProperty").value<QQmlProperty>().name();
        if (name.isEmpty())
            continue;
        animated.insert(name, animation ? QJsonValue(animation->property("duration").toInt()) : QJsonValue());
        const QVariant curve = animation ? animation->property("easing") : QVariant();
        easings.insert(name, curve.canConvert<QEasingCurve>()
                                 ? QJsonValue(QString::fromLatin1(curveTypes.valueToKey(curve.value<QEasingCurve>().type())))
                                 : QJsonValue());
    }
    return animated;
}

/**
 * Whether @p item is a delegate a list or grid view let go and keeps for reuse: such an item stays
 * visible where it last stood but is not drawn (the view culls it), and the view no longer has it
 * at its index.
 */
bool keptForReuse(const QQuickItem *item)
{
    const QQuickItem *content = item->parentItem();
    QQuickItem *view = content ? content->parentItem() : nullptr;
    if (!view || !view->inherits("QQuickItemView") || view->property("contentItem").value<QQuickItem *>() != content)
        return false;
    const QVariant index = item->property("index");
    if (!index.isValid())
        return false;
    QQuickItem *atIndex = nullptr;
    if (!QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, atIndex), Q_ARG(int, index.toInt())))
        return false;
    return atIndex != item;
}

/**
 * Adds @p item and its visible descendants. @p clip is the part of the window the item's clipping
 * ancestors leave visible; an item with less than all of it visible also carries "shown", the part
 * that is. Items inside the overlay (popups, dialogs, menus) carry "overlay".
 */
void collect(QQuickItem *item, const QString &path, const QRectF &clip, bool inOverlay, const QQuickItem *focusItem, QJsonArray &items)
{
    if (!item->isVisible() || item->opacity() <= 0.0 || keptForReuse(item))
        return;
    const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QString type = typeName(item);
    QJsonObject entry{
        {QStringLiteral("type"), type},
        {QStringLiteral("x"), qRound(rect.x())},
        {QStringLiteral("y"), qRound(rect.y())},
        {QStringLiteral("width"), qRound(rect.width())},
        {QStringLiteral("height"), qRound(rect.height())},
        {QStringLiteral("enabled"), item->isEnabled()},
    };
    const QRectF shown = rect.intersected(clip);
    if (shown != rect)
        entry.insert(QStringLiteral("shown"), rectArray(shown));
    if (inOverlay)
        entry.insert(QStringLiteral("overlay"), true);
    if (item->opacity() < 1.0)
        entry.insert(QStringLiteral("opacity"), item->opacity());
    // (drawn larger or smaller about its origin, which its rectangle already shows)
    if (item->scale() != 1.0)
        entry.insert(QStringLiteral("scale"), item->scale());
    QJsonObject easings;
    if (const QJsonObject animated = behaviours(item, easings); !animated.isEmpty()) {
        entry.insert(QStringLiteral("animations"), animated);
        entry.insert(QStringLiteral("easings"), easings);
    }
    // The one item that receives the keys.
    if (item == focusItem)
        entry.insert(QStringLiteral("activeFocus"), true);
    // A symbol drawn from an image file: it needs the contrast of graphics.
    if (item->inherits("QQuickImageBase")) {
        const QString source = item->property("source").toUrl().toString();
        if (source.endsWith(QLatin1String(".svg")))
            entry.insert(QStringLiteral("icon"), source.section(QLatin1Char('/'), -1));
    }
    QString itemPath = path;
    if (!item->objectName().isEmpty()) {
        entry.insert(QStringLiteral("objectName"), item->objectName());
        itemPath = path.isEmpty() ? item->objectName() : path + QLatin1Char('/') + item->objectName();
        entry.insert(QStringLiteral("path"), itemPath);
    }
    const QVariant text = item->property("text");
    if (text.isValid() && text.canConvert<QString>() && !text.toString().isEmpty()) {
        entry.insert(QStringLiteral("text"), text.toString());
        // The size and weight the text is drawn with: large text needs less contrast.
        const QVariant font = item->property("font");
        if (font.metaType().id() == QMetaType::QFont) {
            const QFont f = font.value<QFont>();
            const qreal pixels = f.pixelSize() > 0 ? qreal(f.pixelSize()) : f.pointSizeF() * 96.0 / 72.0;
            entry.insert(QStringLiteral("fontPixels"), qRound(pixels * 10) / 10.0);
            entry.insert(QStringLiteral("bold"), f.weight() >= QFont::Bold);
            entry.insert(QStringLiteral("weight"), f.weight());
            // (a monospaced font: every digit of one width)
            if (QFontInfo(f).fixedPitch())
                entry.insert(QStringLiteral("fixedPitch"), true);
        }
        if (item->inherits("QQuickText")) {
            // An elided text, or a one-line text narrower than its words, which then spill over
            // their neighbours or are cut: a label that does not fit.
            if (item->property("truncated").toBool())
                entry.insert(QStringLiteral("truncated"), true);
            else if (item->property("wrapMode").toInt() == 0 && item->implicitWidth() > item->width() + 1)
                entry.insert(QStringLiteral("overflows"), true);
        }
    }
    // What opened above the window: the popup's kind (its type and those it derives from) and
    // the type of the frame drawn around it. The frame is declared in the popup, which owns it.
    if (item->inherits("QQuickPopupItem")) {
        if (auto *frame = item->property("background").value<QQuickItem *>()) {
            entry.insert(QStringLiteral("frame"), typeName(frame));
            const QObject *popup = frame->parent();
            entry.insert(QStringLiteral("popup"), popup ? typeChain(popup, "QObject") : QJsonArray());
        }
    }
    // Something to press: the types it is made of, to tell the design system's controls from others.
    if (item->inherits("QQuickAbstractButton"))
        entry.insert(QStringLiteral("button"), typeChain(item, "QQuickAbstractButton"));
    else if (item->inherits("QQuickComboBox"))
        entry.insert(QStringLiteral("button"), typeChain(item, "QQuickComboBox"));
    addColours(item, entry);
    const QVariant checked = item->property("checked");
    if (checked.isValid() && checked.metaType().id() == QMetaType::Bool)
        entry.insert(QStringLiteral("checked"), checked.toBool());
    items.append(entry);
    const QRectF childClip = item->clip() ? clip.intersected(rect) : clip;
    const bool childrenInOverlay = inOverlay || type == QLatin1String("QQuickOverlay");
    for (QQuickItem *child : item->childItems())
        collect(child, itemPath, childClip, childrenInOverlay, focusItem, items);
}

} // namespace

UiSnapshot::UiSnapshot(QObject *parent) : QObject(parent), m_path(qEnvironmentVariable("QUILM_UI_SNAPSHOT"))
{
    if (m_path.isEmpty())
        return;
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &UiSnapshot::write);
    m_timer.start();
    QCoreApplication::instance()->installEventFilter(this);
}

bool UiSnapshot::eventFilter(QObject *watched, QEvent *event)
{
    // As the window received it from the display server (the items it is handed on to see it again).
    if (event->type() == QEvent::MouseButtonPress && watched->isWindowType()) {
        const auto *press = static_cast<const QMouseEvent *>(event);
        const int button = press->button() == Qt::LeftButton ? 1 : press->button() == Qt::MiddleButton ? 2 : press->button() == Qt::RightButton ? 3 : 0;
        m_presses.append(QJsonObject{
            {QStringLiteral("n"), ++m_pressCount},
            {QStringLiteral("window"), QString::number(static_cast<QWindow *>(watched)->winId())},
            {QStringLiteral("x"), qRound(press->position().x())},
            {QStringLiteral("y"), qRound(press->position().y())},
            {QStringLiteral("button"), button},
        });
        while (m_presses.size() > listedPresses)
            m_presses.removeFirst();
        // listed once the press is handled, without waiting for the next look
        QMetaObject::invokeMethod(this, &UiSnapshot::write, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

bool UiSnapshot::drawn(QQuickWindow *window)
{
    if (!m_watched.contains(window)) {
        m_watched.insert(window);
        // (emitted on the render thread once the frame is swapped; taken in on this one, after
        // the window's wait for that frame)
        connect(window, &QQuickWindow::frameSwapped, this, [this, guarded = QPointer(window)] {
            if (guarded && guarded->isVisible())
                m_drawn.insert(guarded);
        }, Qt::QueuedConnection);
        connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
            if (!visible)
                m_drawn.remove(window);
        });
        connect(window, &QObject::destroyed, this, [this, window] {
            m_watched.remove(window);
            m_drawn.remove(window);
        });
        // A window that drew its frames before it was first looked at draws one more.
        window->update();
    }
    return m_drawn.contains(window);
}

void UiSnapshot::write()
{
    QJsonArray windows;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (!quick || !quick->isVisible() || !drawn(quick))
            continue;
        QJsonArray items;
        collect(quick->contentItem(), QString(), QRectF(QPointF(0, 0), quick->size()), false, quick->activeFocusItem(), items);
        windows.append(QJsonObject{
            {QStringLiteral("id"), QString::number(quick->winId())},
            {QStringLiteral("title"), quick->title()},
            {QStringLiteral("items"), items},
        });
    }
    const QByteArray json =
        QJsonDocument(QJsonObject{{QStringLiteral("windows"), windows}, {QStringLiteral("presses"), m_presses}}).toJson(QJsonDocument::Compact);
    // Unchanged, the file is only touched: its time tells the test driver that what it read is
    // still what the windows show (a loaded machine may not have looked again for a while).
    if (json == m_last) {
        ::utimensat(AT_FDCWD, QFile::encodeName(m_path).constData(), nullptr, 0);
        return;
    }
    // Read by the test driver while the application runs: no need to wait for the disk.
    if (AtomicFile::write(m_path, json, AtomicFile::Sync::Cache))
        m_last = json;
}
