// Every screen a user reaches, walked through the real window in each interface language: main,
// the event picker, a recording with its live transcript and the discard question, the knowledge
// base's three tabs with a row's menu and the delete questions, a record's page with its analyses,
// the calendar with an event's detail and the calendar menu, the settings scrolled through with
// their pickers and a language model whose download failed, the Help menu, and an indexing pass
// started from the knowledge base's status bar. At each stop every visible text item's contrast
// against the pixels drawn behind it is measured (ContrastCheck) and the screenshot kept in the
// artifacts folder. Escape is the way back from the settings, the calendar, the knowledge base and
// the event picker. At each stop the texts are also read: no label is elided, squeezed or cut at
// the side, none lies outside the window, no time shows seconds, a Russian window shows no English
// text, month or decimal point of its own, and every character shown is in one of the session's
// fonts. Every stop also keeps the window's one look: each way back is the one screen header,
// each popup has the sheets' frame, text buttons are of the one family and of one height side by
// side, chips and rows that open a part are the design system's, whatever can be pressed is a
// target of at least 24 px, no scroll bar is drawn with nothing to scroll, and every date of a language puts its day
// and month in one order; the parts drawn with symbols, sizes, colours and text styles of their
// own show them. A switch of the interface language reaches every screen without a restart. The
// sheets and dialogs a first run and the settings open (the dictation priming sheet, the
// permission guidance, the feedback sheet, a declined Google sign-in, the sign-out and model-delete
// questions) get the same. The dictation bubble, a window of its own, shows its own values while a
// dictation is under way.
#include "AppDriver.h"
#include "WindowTestModel.h"
#include "ContrastCheck.h"
#include "DictationRecord.h"
#include "DictationRepository.h"
#include "DocumentRepository.h"
#include "EdsFixture.h"
#include "FakeGoogle.h"
#include "FileStorageManager.h"
#include "HubFake.h"
#include "RecordsRepository.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString analysedId = QStringLiteral("rec_1700000500_AAAAAAAA");

std::string icalUtc(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toStdString();
}

// The design's colours that the window's parts are drawn in by name.
const QColor primary = QColor::fromRgbF(1, 1, 1, 0.95f);
const QColor secondary = QColor::fromRgbF(0.7f, 0.7f, 0.72f);
const QColor tertiary = QColor::fromRgbF(0.6f, 0.6f, 0.62f);
const QColor accent = QColor::fromRgbF(0.35f, 0.67f, 1);
const QColor card = QColor::fromRgbF(0.17f, 0.17f, 0.18f);
const QColor controlBackground = QColor::fromRgbF(0.14f, 0.14f, 0.15f);
const QColor error = QColor::fromRgbF(1, 0.42f, 0.39f);
const QColor success = QColor::fromRgbF(0.2f, 0.78f, 0.35f);

} // namespace

class TstAppScreens : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_speech;
    EdsFixture m_calendar;

    /** One walk through the window: the stops' findings and screenshots. */
    struct Walk
    {
        AppDriver &app;
        QString language;
        WId window = 0;
        int stop = 0;
        QStringList failures;
        int measured = 0;
        /** Texts the test itself put in (titles, transcripts, file names): not the window's own words. */
        QStringList ownTexts;
        /** Items whose text is a name (a model's) or what was said, whatever the language. */
        QStringList ownPaths{QStringLiteral("bubbleText"), QStringLiteral("/nameText"), QStringLiteral("/attendeeName"), QStringLiteral("/attendeeInitials")};
        /** Characters beyond Latin and Cyrillic shown anywhere, with a stop that shows each. */
        QHash<char32_t, QString> symbols;
        /** The first date shown with a day and a month: its order ("month day", "day month") and where. */
        QString dateOrder;
        QString dateOrderSeen;
        /** The first list's inset of its rows' selection box from the list's side, and where. */
        int listInset = -1;
        QString listInsetSeen;
        /** The controls with values of their own that some stop showed (see ownValueFaults()). */
        QSet<QString> ownValuesSeen;

        static QRect rectOf(const QJsonObject &item)
        {
            return {item.value(QStringLiteral("x")).toInt(), item.value(QStringLiteral("y")).toInt(),
                    item.value(QStringLiteral("width")).toInt(), item.value(QStringLiteral("height")).toInt()};
        }

        /**
         * What does not keep the window's one look: a way back outside the one screen header, a
         * popup in another frame than the sheets' one, a text button outside the button family or
         * of another height than the one beside it, a scroll bar drawn with nothing to scroll (or
         * too short to be one), and a date whose day and month stand in another order than an
         * earlier date of the same language.
         */
        QStringList lookFaults(const QString &name)
        {
            static const QRegularExpression month(QStringLiteral(
                "(?:jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec|янв|фев|мар|апр|мая|май|июн|июл|авг|сен|окт|ноя|дек)"));
            static const QRegularExpression monthDay(QStringLiteral("(?<![\\w])") + month.pattern()
                                                         + QStringLiteral("[a-zа-яё.]*\\s+\\d{1,2}(?![\\d:])"),
                                                     QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
            static const QRegularExpression dayMonth(QStringLiteral("(?<![\\d:])\\d{1,2}\\s+") + month.pattern(),
                                                     QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
            // (the style's controls are QML types of these names)
            static const QStringList basicButtons{QStringLiteral("Button"), QStringLiteral("ToolButton"), QStringLiteral("RoundButton"),
                                                  QStringLiteral("QQuickButton"), QStringLiteral("QQuickToolButton"), QStringLiteral("QQuickRoundButton")};
            static const QStringList basicBoxes{QStringLiteral("ComboBox"), QStringLiteral("QQuickComboBox")};
            static const QStringList selectionBoxes{QStringLiteral("selectionBox"), QStringLiteral("checkbox"), QStringLiteral("documentCheckbox")};
            static const QStringList scrollBars{QStringLiteral("ScrollBar"), QStringLiteral("QuilmScrollBar"), QStringLiteral("QQuickScrollBar")};
            QStringList faults;
            const QJsonArray items = windowItems();
            QHash<QString, QJsonObject> byPath;
            for (const QJsonValue &value : items)
                byPath.insert(value.toObject().value(QStringLiteral("path")).toString(), value.toObject());
            QList<QJsonObject> textButtons;
            for (qsizetype i = 0; i < items.size(); ++i) {
                const QJsonObject item = items.at(i).toObject();
                const QString type = item.value(QStringLiteral("type")).toString();
                const QString path = item.value(QStringLiteral("path")).toString();
                const QString text = item.value(QStringLiteral("text")).toString();
                if (item.value(QStringLiteral("objectName")).toString() == QLatin1String("backButton")) {
                    const QString header = path.section(QLatin1Char('/'), 0, -2);
                    if (byPath.value(header).value(QStringLiteral("type")).toString() != QLatin1String("ScreenHeader"))
                        faults << path + QStringLiteral(": a way back outside the screen header");
                }
                if (type == QLatin1String("QQuickPopupItem") && item.contains(QStringLiteral("frame"))) {
                    const QJsonArray kinds = item.value(QStringLiteral("popup")).toArray();
                    const bool toolTip = kinds.contains(QStringLiteral("QQuickToolTip"));
                    if (!toolTip && item.value(QStringLiteral("frame")).toString() != QLatin1String("SheetBackground"))
                        faults << QStringLiteral("a popup (%1) framed by %2, not the sheets' frame")
                                      .arg(kinds.isEmpty() ? QStringLiteral("?") : kinds.first().toString(), item.value(QStringLiteral("frame")).toString());
                }
                if (!text.isEmpty() && basicButtons.contains(type) && item.value(QStringLiteral("enabled")).toBool())
                    faults << QStringLiteral("%1 \"%2\": a %3 outside the button family").arg(path, text.left(40), type);
                else if ((basicButtons.contains(type) || basicBoxes.contains(type)) && item.value(QStringLiteral("enabled")).toBool())
                    faults << QStringLiteral("%1: a %2 of the plain style, not the design system's").arg(describeItem(item), type);
                // A popup's own opaque surface as large as the popup lies over the sheets' frame.
                if (item.value(QStringLiteral("overlay")).toBool() && item.contains(QStringLiteral("fill"))
                    && item.value(QStringLiteral("objectName")).toString() != QLatin1String("sheetBackground")
                    && QColor::fromString(item.value(QStringLiteral("fill")).toString()).alpha() == 255) {
                    const QRect surface = rectOf(item);
                    for (qsizetype k = i - 1; k >= 0; --k) {
                        const QJsonObject popup = items.at(k).toObject();
                        if (popup.value(QStringLiteral("frame")).toString() != QLatin1String("SheetBackground"))
                            continue;
                        const QRect frame = rectOf(popup);
                        if (std::abs(frame.left() - surface.left()) <= 1 && std::abs(frame.top() - surface.top()) <= 1
                            && std::abs(frame.right() - surface.right()) <= 1 && std::abs(frame.bottom() - surface.bottom()) <= 1)
                            faults << describeItem(item) + QStringLiteral(": a surface of its own over the sheets' frame");
                        break;
                    }
                }
                if (!text.isEmpty() && (type == QLatin1String("QuilmButton") || basicButtons.contains(type)))
                    textButtons << item;
                if (scrollBars.contains(type) && i + 1 < items.size()) {
                    const QRect bar = rectOf(item);
                    const QJsonObject next = items.at(i + 1).toObject();
                    const QRect handle = rectOf(next);
                    // the handle is drawn (a hidden one is not in the snapshot)
                    if (bar.adjusted(-1, -1, 1, 1).contains(handle) && !handle.isEmpty()) {
                        const bool vertical = bar.height() >= bar.width();
                        const int length = vertical ? bar.height() : bar.width();
                        const int handleLength = vertical ? handle.height() : handle.width();
                        if (length < 24)
                            faults << QStringLiteral("%1: a scroll bar of %2x%3 px").arg(describeItem(item)).arg(bar.width()).arg(bar.height());
                        else if (handleLength >= length - 4)
                            faults << describeItem(item) + QStringLiteral(": a scroll bar shown with nothing to scroll");
                    }
                }
                // Every list's rows keep one margin from the list's side: the selection box stands there.
                if (selectionBoxes.contains(item.value(QStringLiteral("objectName")).toString())) {
                    const QStringList parts = path.split(QLatin1Char('/'));
                    const qsizetype at = std::distance(parts.cbegin(), std::find_if(parts.cbegin(), parts.cend(), [](const QString &part) {
                        return part.endsWith(QLatin1String("List"));
                    }));
                    const QJsonObject list = at < parts.size() ? byPath.value(parts.mid(0, at + 1).join(QLatin1Char('/'))) : QJsonObject();
                    if (!list.isEmpty() && !item.contains(QStringLiteral("shown"))) {
                        const int inset = item.value(QStringLiteral("x")).toInt() - list.value(QStringLiteral("x")).toInt();
                        if (listInset < 0) {
                            listInset = inset;
                            listInsetSeen = QStringLiteral("%1 (%2)").arg(path, name);
                        } else if (std::abs(inset - listInset) > 1) {
                            faults << QStringLiteral("%1: %2 px from its list's side, but %3 has %4 px").arg(path).arg(inset).arg(listInsetSeen).arg(listInset);
                        }
                    }
                }
                if (!text.isEmpty() && (type.contains(QLatin1String("Text")) || type.contains(QLatin1String("Label")))) {
                    const bool own = std::any_of(ownTexts.cbegin(), ownTexts.cend(), [&text](const QString &mine) { return text.contains(mine); });
                    const QString order = own ? QString()
                        : monthDay.match(text).hasMatch() ? QStringLiteral("month day")
                        : dayMonth.match(text).hasMatch() ? QStringLiteral("day month") : QString();
                    if (!order.isEmpty() && dateOrder.isEmpty()) {
                        dateOrder = order;
                        dateOrderSeen = QStringLiteral("\"%1\" (%2)").arg(text, name);
                    } else if (!order.isEmpty() && order != dateOrder) {
                        faults << QStringLiteral("%1 \"%2\": %3, but %4 has %5").arg(path, text, order, dateOrderSeen, dateOrder);
                    }
                }
            }
            // The controls the design system has a kind for are of that kind, or of its metrics: a
            // text beside a chevron that opens or closes a part is its disclosure row; buttons of a
            // strip of kinds (two or more, each a symbol and a name, side by side) are its chips;
            // a button drawn as a bare symbol is, like its icon button, a target of at least 24 px
            // (a row's selection box excepted: the whole row is its target).
            struct Pressable
            {
                QJsonObject item;
                QStringList kinds;
                bool text = false;
                bool icon = false;
                bool chevron = false;
            };
            QList<Pressable> pressables;
            for (qsizetype i = 0; i < items.size(); ++i) {
                const QJsonObject item = items.at(i).toObject();
                const QJsonArray kinds = item.value(QStringLiteral("button")).toArray();
                if (kinds.isEmpty() || !item.value(QStringLiteral("enabled")).toBool() || item.contains(QStringLiteral("shown")))
                    continue;
                Pressable pressable{item};
                for (const QJsonValue &kind : kinds)
                    pressable.kinds << kind.toString();
                // what it draws: the items after it that lie within it
                const QRect rect = rectOf(item).adjusted(-1, -1, 1, 1);
                for (qsizetype j = i + 1; j < items.size() && rect.contains(rectOf(items.at(j).toObject())); ++j) {
                    const QJsonObject inner = items.at(j).toObject();
                    // (whatever draws a text has a font)
                    pressable.text = pressable.text || (inner.contains(QStringLiteral("fontPixels"))
                                                        && !inner.value(QStringLiteral("text")).toString().trimmed().isEmpty());
                    const QString icon = inner.value(QStringLiteral("icon")).toString();
                    pressable.icon = pressable.icon || !icon.isEmpty();
                    pressable.chevron = pressable.chevron || icon == QLatin1String("chevron.down.svg") || icon == QLatin1String("chevron.up.svg");
                }
                pressables << pressable;
            }
            for (const Pressable &p : std::as_const(pressables)) {
                const QRect rect = rectOf(p.item);
                // (the account badge's chevron marks a button that asks before signing out: it opens no part)
                if (p.text && p.chevron && !p.kinds.contains(QStringLiteral("DisclosureRow"))
                    && p.item.value(QStringLiteral("objectName")).toString() != QLatin1String("authenticatedBadge"))
                    faults << QStringLiteral("%1 (%2): opens and closes with a look of its own, not the disclosure row").arg(describeItem(p.item), p.kinds.first());
                if (p.icon && !p.text && !selectionBoxes.contains(p.item.value(QStringLiteral("objectName")).toString())
                    && (rect.width() < 24 || rect.height() < 24))
                    faults << QStringLiteral("%1 (%2): a pointer target of %3x%4 px").arg(describeItem(p.item), p.kinds.first()).arg(rect.width()).arg(rect.height());
                if (!p.icon || !p.text || p.kinds.contains(QStringLiteral("QuilmChip")) || p.kinds.contains(QStringLiteral("QuilmButton"))
                    || p.kinds.contains(QStringLiteral("QQuickTabButton")))
                    continue;
                const qsizetype strip = std::count_if(pressables.cbegin(), pressables.cend(), [&rect](const Pressable &other) {
                    const QRect o = rectOf(other.item);
                    return other.icon && other.text && std::abs(o.center().y() - rect.center().y()) <= 2 && std::abs(o.height() - rect.height()) <= 1
                        && std::abs(o.center().x() - rect.center().x()) < 400;
                });
                if (strip >= 2)
                    faults << QStringLiteral("%1 (%2): a chip of its own look in a strip of %3, not the design system's chip")
                                  .arg(describeItem(p.item), p.kinds.first()).arg(strip);
            }
            // Text buttons side by side (one beside the other on one line) are of one height.
            for (const QJsonObject &a : std::as_const(textButtons)) {
                for (const QJsonObject &b : std::as_const(textButtons)) {
                    const QRect ra = rectOf(a);
                    const QRect rb = rectOf(b);
                    const int gap = rb.left() - ra.right();
                    if (gap > 0 && gap < 48 && std::abs(ra.center().y() - rb.center().y()) <= 4 && std::abs(ra.height() - rb.height()) > 1)
                        faults << QStringLiteral("buttons side by side of %1 and %2 px: %3, %4").arg(ra.height()).arg(rb.height())
                                      .arg(describeItem(a), describeItem(b));
                }
            }
            return faults;
        }

        /** A colour the snapshot reports ("#aarrggbb"); fully transparent when the item reports none. */
        static QColor colourOf(const QJsonObject &item, const QString &key)
        {
            const QColor colour = QColor::fromString(item.value(key).toString());
            return colour.isValid() ? colour : QColor(Qt::transparent);
        }

        /** Whether @p drawn is @p base at @p alpha of its opacity (a channel within 2 of 255, the opacity within 0.03). */
        static bool isColour(const QColor &drawn, const QColor &base, qreal alpha = 1.0)
        {
            if (alpha == 0.0)
                return drawn.alpha() == 0;
            return std::abs(drawn.red() - base.red()) <= 2 && std::abs(drawn.green() - base.green()) <= 2
                && std::abs(drawn.blue() - base.blue()) <= 2 && std::abs(drawn.alphaF() - base.alphaF() * alpha) <= 0.03;
        }

        /** Whether a popup (menu, picker, dialog) among @p items shows text. */
        static bool popupShowsText(const QJsonArray &items)
        {
            return std::any_of(items.cbegin(), items.cend(), [](const QJsonValue &v) {
                return v.toObject().value(QStringLiteral("overlay")).toBool() && v.toObject().contains(QStringLiteral("text"));
            });
        }

        /** The items after the one at @p at that lie within it: what it draws. */
        static QList<QJsonObject> inside(const QJsonArray &items, qsizetype at)
        {
            QList<QJsonObject> inner;
            const QRect rect = rectOf(items.at(at).toObject()).adjusted(-1, -1, 1, 1);
            for (qsizetype j = at + 1; j < items.size() && rect.contains(rectOf(items.at(j).toObject())); ++j)
                inner << items.at(j).toObject();
            return inner;
        }

        /**
         * The controls that are drawn with values of their own rather than the common ones: the
         * suggestion category chips (background, text and outline by state), the analysis chips
         * and cards (the chip's colours and 11 px symbol; a card's buttons 8 px apart, its remove
         * symbol 11 px), a transcript's toggle (caption text) and its button for the hidden lines
         * (caption text in the secondary colour, across the whole width, 8 px above and below),
         * the attendees heading of an event (as wide as its section, secondary text, its chevron
         * at the far end), the duration of a day's event (at the row's far end) and the empty
         * dictation list's symbol. What each stop showed is kept in ownValuesSeen.
         */
        QStringList ownValueFaults(const QJsonArray &items)
        {
            constexpr int captionPixels = 10;
            QStringList faults;
            QHash<QString, QJsonObject> byPath;
            for (const QJsonValue &value : items)
                byPath.insert(value.toObject().value(QStringLiteral("path")).toString(), value.toObject());
            const auto fault = [&faults](const QJsonObject &item, const QString &what) { faults << describeItem(item) + QStringLiteral(": ") + what; };
            for (qsizetype i = 0; i < items.size(); ++i) {
                const QJsonObject item = items.at(i).toObject();
                const QString path = item.value(QStringLiteral("path")).toString();
                const QString name = item.value(QStringLiteral("objectName")).toString();
                const bool enabled = item.value(QStringLiteral("enabled")).toBool();
                const bool whole = !item.contains(QStringLiteral("shown"));
                if (name.startsWith(QLatin1String("typeChip_"))) {
                    const bool selected = item.value(QStringLiteral("checked")).toBool();
                    const QColor fill = colourOf(byPath.value(path + QStringLiteral("/chipBackground")), QStringLiteral("fill"));
                    const QColor border = colourOf(byPath.value(path + QStringLiteral("/chipBackground")), QStringLiteral("border"));
                    const QColor text = colourOf(byPath.value(path + QStringLiteral("/chipText")), QStringLiteral("color"));
                    const QColor symbol = colourOf(byPath.value(path + QStringLiteral("/chipIcon")), QStringLiteral("color"));
                    // enabled and selected: all in the category's own colour, the fill at 20 %
                    const bool ok = !isColour(symbol, text) ? false
                        : enabled && selected ? isColour(border, text) && isColour(fill, text, 0.2) && text.alpha() == 255 && !isColour(text, secondary)
                        : enabled ? isColour(fill, secondary, 0) && isColour(text, secondary) && isColour(border, secondary, 0.3)
                        : selected ? isColour(fill, secondary, 0.1) && isColour(text, secondary, 0.6) && isColour(border, secondary, 0.3)
                                   : isColour(fill, secondary, 0) && isColour(text, secondary, 0.4) && isColour(border, secondary, 0.2);
                    if (!ok)
                        fault(item, QStringLiteral("a category chip (%1%2) drawn %3 on %4 outlined %5")
                                        .arg(enabled ? QString() : QStringLiteral("disabled "), selected ? QStringLiteral("selected") : QStringLiteral("unselected"),
                                             text.name(QColor::HexArgb), fill.name(QColor::HexArgb), border.name(QColor::HexArgb)));
                    ownValuesSeen << QStringLiteral("category chip %1%2").arg(enabled ? QString() : QStringLiteral("disabled "),
                                                                              selected ? QStringLiteral("selected") : QStringLiteral("unselected"));
                } else if (name.startsWith(QLatin1String("analysisChip_")) && enabled) {
                    const QJsonObject background = byPath.value(path + QStringLiteral("/chipBackground"));
                    const QJsonObject icon = byPath.value(path + QStringLiteral("/chipIcon"));
                    const QColor text = colourOf(byPath.value(path + QStringLiteral("/chipText")), QStringLiteral("color"));
                    if (!isColour(colourOf(background, QStringLiteral("fill")), card) || !isColour(text, primary))
                        fault(item, QStringLiteral("an analysis chip drawn %1 on %2").arg(text.name(QColor::HexArgb), colourOf(background, QStringLiteral("fill")).name(QColor::HexArgb)));
                    if (icon.value(QStringLiteral("width")).toInt() != 11 || icon.value(QStringLiteral("height")).toInt() != 11)
                        fault(icon, QStringLiteral("an analysis chip's symbol not of 11 px"));
                    ownValuesSeen << QStringLiteral("analysis chip");
                } else if (name.startsWith(QLatin1String("analysisCard_")) && whole) {
                    QList<QJsonObject> buttons;
                    const QRect cardRect = rectOf(item).adjusted(-1, -1, 1, 1);
                    for (qsizetype j = i + 1; j < items.size() && cardRect.contains(rectOf(items.at(j).toObject())); ++j) {
                        const QJsonObject inner = items.at(j).toObject();
                        const QString innerName = inner.value(QStringLiteral("objectName")).toString();
                        if (innerName != QLatin1String("copyButton") && innerName != QLatin1String("retryButton") && innerName != QLatin1String("deleteButton"))
                            continue;
                        buttons << inner;
                        for (const QJsonObject &drawn : inside(items, j))
                            if (drawn.contains(QStringLiteral("icon")) && innerName == QLatin1String("deleteButton")
                                && (drawn.value(QStringLiteral("width")).toInt() != 11 || drawn.value(QStringLiteral("height")).toInt() != 11))
                                fault(drawn, QStringLiteral("a remove symbol not of 11 px"));
                    }
                    std::sort(buttons.begin(), buttons.end(), [](const QJsonObject &a, const QJsonObject &b) { return rectOf(a).x() < rectOf(b).x(); });
                    for (qsizetype b = 1; b < buttons.size(); ++b) {
                        const int gap = rectOf(buttons.at(b)).left() - (rectOf(buttons.at(b - 1)).right() + 1);
                        if (std::abs(gap - 8) > 1)
                            fault(buttons.at(b), QStringLiteral("%1 px from the button before it, not 8").arg(gap));
                    }
                    if (buttons.size() >= 2)
                        ownValuesSeen << QStringLiteral("analysis card");
                } else if (name == QLatin1String("moreItems") && whole) {
                    const QRect button = rectOf(item);
                    QJsonObject label;
                    for (const QJsonObject &drawn : inside(items, i))
                        if (drawn.contains(QStringLiteral("color")) && drawn.contains(QStringLiteral("text"))
                            && (label.isEmpty() || rectOf(drawn).width() * rectOf(drawn).height() < rectOf(label).width() * rectOf(label).height()))
                            label = drawn;
                    const QRect text = rectOf(label);
                    const QJsonObject header = byPath.value(path.section(u'/', 0, -2) + QStringLiteral("/transcriptHeader"));
                    if (label.isEmpty() || !isColour(colourOf(label, QStringLiteral("color")), secondary)
                        || label.value(QStringLiteral("fontPixels")).toDouble() != captionPixels || label.value(QStringLiteral("bold")).toBool())
                        fault(item, QStringLiteral("its text not in the caption size and the secondary colour: %1").arg(QString::fromUtf8(QJsonDocument(label).toJson(QJsonDocument::Compact))));
                    if (header.isEmpty() || std::abs(button.width() - rectOf(header).width()) > 2 || std::abs(text.center().x() - button.center().x()) > 2)
                        fault(item, QStringLiteral("not across the section's width with its text in the middle (%1 px wide, its text at %2)").arg(button.width()).arg(text.x()));
                    if (text.top() - button.top() < 8 || button.bottom() - text.bottom() < 8)
                        fault(item, QStringLiteral("less than 8 px above or below its text"));
                    ownValuesSeen << QStringLiteral("hidden lines");
                } else if (path.endsWith(QLatin1String("expandToggle/expandText"))) {
                    if (item.value(QStringLiteral("fontPixels")).toDouble() != captionPixels || item.value(QStringLiteral("bold")).toBool()
                        || !isColour(colourOf(item, QStringLiteral("color")), accent))
                        fault(item, QStringLiteral("the toggle's text not in the caption size and the accent colour"));
                    ownValuesSeen << QStringLiteral("transcript toggle");
                } else if (name == QLatin1String("attendeesToggle") && whole) {
                    const QJsonObject text = byPath.value(path + QStringLiteral("/disclosureText"));
                    const QJsonObject chevron = byPath.value(path + QStringLiteral("/disclosureChevron"));
                    const QString detailName = QStringLiteral("eventDetailView");
                    const QJsonObject detail = byPath.value(path.left(path.indexOf(detailName) + detailName.size()));
                    const QRect toggle = rectOf(item);
                    if (!isColour(colourOf(text, QStringLiteral("color")), secondary) || !isColour(colourOf(chevron, QStringLiteral("color")), secondary))
                        fault(item, QStringLiteral("the heading or its chevron not in the secondary colour"));
                    // (the section is the detail less its 16 px sides and, perhaps, a scroll bar)
                    if (detail.isEmpty() || toggle.width() < rectOf(detail).width() - 32 - 16 || rectOf(chevron).right() < toggle.right() - 4)
                        fault(item, QStringLiteral("not as wide as its section with the chevron at its end"));
                    ownValuesSeen << QStringLiteral("attendees heading");
                } else if (name.startsWith(QLatin1String("dayEventRow_")) && whole) {
                    const QJsonObject badge = byPath.value(path + QStringLiteral("/durationBadge"));
                    const QJsonObject title = byPath.value(path + QStringLiteral("/rowTitle"));
                    const QRect row = rectOf(item);
                    if (badge.isEmpty() || rectOf(badge).left() <= rectOf(title).right() || rectOf(badge).right() < row.right() - 24)
                        fault(item, QStringLiteral("the duration not at the row's far end: %1").arg(badge.isEmpty() ? QStringLiteral("none") : describeItem(badge)));
                    ownValuesSeen << QStringLiteral("event duration");
                } else if (path.endsWith(QLatin1String("dictationsEmptyState/emptyIcon"))) {
                    if (item.value(QStringLiteral("icon")).toString() != QLatin1String("text.bubble.svg") || item.value(QStringLiteral("width")).toInt() != 48
                        || item.value(QStringLiteral("height")).toInt() != 48)
                        fault(item, QStringLiteral("not the 48 px text bubble"));
                    ownValuesSeen << QStringLiteral("empty dictations");
                }
            }
            return faults;
        }

        /**
         * The symbols, sizes, colours and text styles the window's parts are drawn with by design,
         * one row a value: the dictation row's check mark and texts, the empty dictation list's
         * title and hint; the recordings' empty state, selection toolbar and rows in the secondary
         * colour; the destructive menu entries in the error colour and a failed document's error
         * line in the secondary colour; the speech and language model rows' symbols (a failed
         * download's mark among them); the knowledge base status bar's re-index symbol, spinner and
         * texts; the control panel's buttons and strip; the live transcript's speaker symbol and
         * its bubbles' appear animation (a saved recording's bubbles have none); the feedback
         * sheet's placeholder; the account badge's chevron. A row names the item by its path (a
         * pattern of it), optionally what it draws ("icon" or "text": the first such item inside
         * it), and the values it must show. What each stop showed is kept in ownValuesSeen under
         * the row's name.
         */
        QStringList drawnValueFaults(const QJsonArray &items)
        {
            struct Row
            {
                const char *seen;
                QRegularExpression path;
                /** "icon" or "text": the value is of the first item inside that draws one; else of the item. */
                QString draws;
                QString icon;
                int size = 0;
                QColor colour;
                QString colourKey = QStringLiteral("color");
                double fontPixels = 0;
                double opacity = 1;
                /** Another state's symbol and the colour it is drawn in (a selected row's check mark). */
                QString otherIcon = {};
                QColor otherColour = {};
                /** What it animates on change, "property ms" joined by ", " in alphabetical order; "" none. */
                const char *animations = nullptr;
                /** The scale it is drawn at about its centre. */
                double scale = 1;
                /** The weight of its text (QFont::Weight); 0: any. */
                int weight = 0;
            };
            const auto path = [](const char *pattern) { return QRegularExpression(QStringLiteral("(^|/)%1$").arg(QLatin1String(pattern))); };
            const QString icon = QStringLiteral("icon");
            const QString text = QStringLiteral("text");
            static const QList<Row> rows{
                {"dictation check mark", path("dictationRow/checkbox/checkboxSymbol"), {}, QStringLiteral("circle.svg"), 18, secondary,
                 QStringLiteral("color"), 0, 1, QStringLiteral("checkmark.circle.fill.svg"), accent},
                {"dictation text", path("dictationRow/contentInfo/dictationText"), {}, {}, 0, primary, QStringLiteral("color"), 12},
                {"dictation date", path("dictationRow/contentInfo/dictationDate"), {}, {}, 0, secondary, QStringLiteral("color"), 10},
                {"empty dictations title", path("dictationsEmptyState/emptyTitle"), {}, {}, 0, primary, QStringLiteral("color"), 16},
                {"empty dictations hint", path("dictationsEmptyState/emptyHint"), {}, {}, 0, secondary, QStringLiteral("color"), 10},
                {"empty recordings symbol", path("emptyState/emptyIcon"), {}, QStringLiteral("waveform.svg"), 48, secondary},
                {"empty recordings hint", path("emptyState/emptyHint"), {}, {}, 0, secondary, QStringLiteral("color"), 10},
                {"recordings clear symbol", path("selectionToolbar/clearSelection"), icon, QStringLiteral("xmark.circle.fill.svg"), 16, secondary},
                {"recording row circle", path("recordRow_\\d+/selectionBox/selectionSymbol"), {}, QStringLiteral("circle.svg"), 18, secondary,
                 QStringLiteral("color"), 0, 1, QStringLiteral("checkmark.circle.fill.svg"), accent},
                {"recording row date", path("recordRow_\\d+/date"), {}, {}, 0, secondary, QStringLiteral("color"), 10},
                {"recording row facts", path("recordRow_\\d+/facts/fact_\\d"), {}, {}, 0, secondary, QStringLiteral("color"), 10},
                {"recording row third line", path("recordRow_\\d+/detail"), text, {}, 0, secondary, QStringLiteral("color"), 10},
                {"recording menu delete", path("deleteFromMenu"), text, {}, 0, error},
                {"recording menu delete symbol", path("deleteFromMenu"), icon, QStringLiteral("trash.svg"), 0, error},
                {"document menu delete", path("documentMenuDelete"), text, {}, 0, error},
                {"document menu delete symbol", path("documentMenuDelete"), icon, QStringLiteral("trash.svg"), 0, error},
                {"document menu error line", path("documentMenuError"), text, {}, 0, secondary, QStringLiteral("color"), 10},
                {"dictation menu delete", path("contextDelete"), text, {}, 0, error},
                {"dictation menu delete symbol", path("contextDelete"), icon, QStringLiteral("trash.svg"), 0, error},
                {"speech model trash", path("speechModelRow_[^/]+/deleteButton"), icon, QStringLiteral("trash.svg"), 11},
                {"speech model download", path("speechModelRow_[^/]+/downloadButton"), icon, QStringLiteral("arrow.down.circle.svg"), 14},
                {"speech model selected mark", path("speechModelRow_[^/]+/(.*/)?selectedMark"), {}, QStringLiteral("checkmark.circle.fill.svg"), 14},
                {"language model download", path("llmRow_[^/]+/downloadButton"), icon, QStringLiteral("arrow.down.circle.svg"), 14},
                {"language model refresh", path("aiModelSection/.*refreshButton"), icon, QStringLiteral("arrow.clockwise.svg"), 10},
                {"language model error mark", path("llmRow_[^/]+/(.*/)?errorMark"), {}, QStringLiteral("exclamationmark.circle.fill.svg"), 14, error},
                {"status bar re-index", path("ragStatusBar/(.*/)?ragReindexButton"), icon, QStringLiteral("arrow.clockwise.svg"), 10, accent},
                {.seen = "status bar spinner", .path = path("ragStatusBar/(.*/)?ragSpinner"), .scale = 0.7},
                {"status bar indexing text", path("ragStatusBar/(.*/)?ragIndexingText"), {}, {}, 0, secondary, QStringLiteral("color"), 10},
                {"status bar progress text", path("ragStatusBar/(.*/)?ragProgressText"), {}, {}, 0, secondary, QStringLiteral("color"), 10},
                {"calendar button", path("controlPanel/calendarButton"), icon, QStringLiteral("calendar.svg"), 16, primary},
                {"folder button", path("controlPanel/historyButton"), icon, QStringLiteral("folder.svg"), 16, primary},
                {"gear button", path("controlPanel/settingsButton"), icon, QStringLiteral("gearshape.svg"), 16, primary},
                {"control panel strip", path("controlPanel"), {}, {}, 0, controlBackground, QStringLiteral("fill")},
                {"live speaker symbol", path("speakerIcon"), {}, {}, 13},
                // a live bubble appears over 300 ms: its symbol, text, time and background alike
                {.seen = "live symbol animation", .path = path("transcriptPanel/(.*/)?speakerIconFrame"), .animations = "opacity 300, scale 300"},
                {.seen = "live text animation", .path = path("transcriptPanel/(.*/)?bubbleText"), .animations = "opacity 300"},
                {.seen = "live time animation", .path = path("transcriptPanel/(.*/)?bubbleTime"), .animations = "opacity 300"},
                {.seen = "live background animation", .path = path("transcriptPanel/(.*/)?bubbleBackground"), .animations = "scale 300"},
                // a saved recording's bubbles show at once
                {.seen = "saved bubble", .path = path("recordDetail/(.*/)?(speakerIconFrame|bubbleText|bubbleTime|bubbleBackground)"), .animations = ""},
                // the permission guidance: its title in title 2 semibold beside its symbol of that size, the states' symbols in caption size
                {.seen = "guidance title", .path = path("guidanceTitle"), .fontPixels = 22, .weight = QFont::DemiBold},
                {"guidance symbol", path("guidanceSymbol"), {}, QStringLiteral("mic.circle.fill.svg"), 22, accent},
                {.seen = "permission state symbol", .path = path("statusSymbol"), .size = 10},
                // the model rows' download spinners, small; the language models' header as every section's
                {.seen = "speech model spinner", .path = path("speechModelRow_[^/]+/(.*/)?downloadSpinner"), .scale = 0.6},
                {.seen = "language model spinner", .path = path("llmRow_[^/]+/(.*/)?downloadSpinner"), .scale = 0.6},
                {.seen = "language model header", .path = path("aiModelSection/sectionTitle"), .fontPixels = 12, .weight = QFont::DemiBold},
                {"language model trash", path("llmRow_[^/]+/deleteButton"), icon, QStringLiteral("trash.svg"), 11},
                // the documents' bars: caption text, and symbols of that size
                {"documents index all symbol", path("documentsTab/(.*/)?indexAllButton"), icon, QStringLiteral("bolt.fill.svg"), 10, accent},
                {"documents select all symbol", path("documentsTab/(.*/)?selectAllButton"), icon, QStringLiteral("checkmark.circle.svg"), 10, accent},
                {"documents index now symbol", path("documentsTab/(.*/)?indexNowButton"), icon, QStringLiteral("bolt.fill.svg"), 10, accent},
                {"documents show in folder symbol", path("documentsTab/(.*/)?showInFolderButton"), icon, QStringLiteral("folder.svg"), 10, accent},
                {"documents delete symbol", path("documentsTab/(.*/)?deleteSelectionButton"), icon, QStringLiteral("trash.svg"), 10, error},
                {"document context delete", path("documentContextDelete"), text, {}, 0, error},
                {"document context delete symbol", path("documentContextDelete"), icon, QStringLiteral("trash.svg"), 0, error},
                // the dictations' status bar and selection toolbar: caption text, symbols of that size, the delete destructive
                {"dictations count", path("dictationsTab/(.*/)?countLabel"), {}, {}, 0, secondary, QStringLiteral("color"), 10},
                {"dictations retention hint", path("dictationsTab/(.*/)?retentionHint"), {}, {}, 0, secondary, QStringLiteral("color"), 10},
                {"dictations select all", path("dictationsTab/(.*/)?selectAllButton"), text, {}, 0, accent, QStringLiteral("color"), 10},
                {"dictations select all symbol", path("dictationsTab/(.*/)?selectAllButton"), icon, QStringLiteral("checkmark.circle.svg"), 10, accent},
                {.seen = "dictations selected count", .path = path("dictationsTab/(.*/)?selectionToolbar/selectedCount"), .colour = primary, .fontPixels = 10,
                 .weight = QFont::Medium},
                {"dictations copy", path("dictationsTab/(.*/)?copySelectedButton"), text, {}, 0, accent, QStringLiteral("color"), 10},
                {"dictations copy symbol", path("dictationsTab/(.*/)?copySelectedButton"), icon, QStringLiteral("doc.on.doc.svg"), 10, accent},
                {"dictations delete", path("dictationsTab/(.*/)?deleteSelectedButton"), text, {}, 0, error, QStringLiteral("color"), 10},
                {"dictations delete symbol", path("dictationsTab/(.*/)?deleteSelectedButton"), icon, QStringLiteral("trash.svg"), 10, error},
                // a record's page: its facts, creation line, copy and unavailable re-transcription in the secondary colour
                {"record fact", path("metadataRow/[^/]+/factText"), {}, {}, 0, secondary, QStringLiteral("color"), 10},
                {"record fact symbol", path("metadataRow/[^/]+/factSymbol"), {}, {}, 11, secondary},
                {"record creation line", path("createdLine"), {}, {}, 0, secondary, QStringLiteral("color"), 10},
                {"record copy symbol", path("copyTranscript"), icon, QStringLiteral("doc.on.doc.svg"), 16, secondary},
                {"record re-transcribe unavailable", path("retranscribeButton/(.*/)?retranscribeIcon"), {}, QStringLiteral("arrow.triangle.2.circlepath.svg"), 16,
                 secondary},
                {"record without transcript", path("noTranscription"), {}, {}, 0, secondary, QStringLiteral("color"), 14},
                // the settings: the speech models' title and quality column, the note below the rows
                {.seen = "speech models title", .path = path("speechModelSection/speechModelTitle"), .fontPixels = 12, .weight = QFont::DemiBold},
                {"speech models quality title", path("speechModelSection/qualityTitle"), {}, {}, 0, secondary, QStringLiteral("color"), 10},
                {"speech models note", path("speechModelSection/modelSwitchNote"), {}, {}, 0, secondary, QStringLiteral("color"), 10},
                // the dictation section: title, state, hint and notice
                {.seen = "dictation section title", .path = path("dictationSettingsSection/dictationTitle"), .fontPixels = 12, .weight = QFont::DemiBold},
                {"dictation state text", path("dictationSettingsSection/statusBadge/statusText"), {}, {}, 0, secondary, QStringLiteral("color"), 10},
                {"dictation hint", path("dictationSettingsSection/enabledContent/dictationHint"), {}, {}, 0, tertiary, QStringLiteral("color"), 10},
                {"dictation notice", path("dictationSettingsSection/disabledContent/permissionNotice"), {}, {}, 0, secondary, QStringLiteral("color"), 10},
                // a live bubble's text at 14
                {"live text size", path("transcriptPanel/(.*/)?bubbleText"), {}, {}, 0, primary, QStringLiteral("color"), 14},
                {"feedback placeholder", path("feedbackPlaceholder"), {}, {}, 0, secondary, QStringLiteral("color"), 13, 0.75},
                {"account chevron", path("accountChevron"), {}, QStringLiteral("chevron.down.svg"), 8, secondary},
            };
            QStringList faults;
            for (qsizetype i = 0; i < items.size(); ++i) {
                const QJsonObject item = items.at(i).toObject();
                const QString itemPath = item.value(QStringLiteral("path")).toString();
                // (a scrolled list's hidden rows are not what the window shows)
                if (itemPath.isEmpty() || item.contains(QStringLiteral("shown")))
                    continue;
                for (const Row &row : rows) {
                    if (!row.path.match(itemPath).hasMatch())
                        continue;
                    QJsonObject drawn = item;
                    if (!row.draws.isEmpty()) {
                        drawn = {};
                        for (const QJsonObject &inner : inside(items, i))
                            if (inner.contains(row.draws) && inner.contains(QStringLiteral("color"))) {
                                drawn = inner;
                                break;
                            }
                    }
                    QStringList wrong;
                    const bool other = !row.otherIcon.isEmpty() && drawn.value(QStringLiteral("icon")).toString() == row.otherIcon;
                    const QString expectedIcon = other ? row.otherIcon : row.icon;
                    const QColor expectedColour = other ? row.otherColour : row.colour;
                    if (drawn.isEmpty())
                        wrong << QStringLiteral("draws no %1").arg(row.draws);
                    if (!expectedIcon.isEmpty() && drawn.value(QStringLiteral("icon")).toString() != expectedIcon)
                        wrong << QStringLiteral("the symbol %1, not %2").arg(drawn.value(QStringLiteral("icon")).toString(), expectedIcon);
                    if (row.size > 0 && (drawn.value(QStringLiteral("width")).toInt() != row.size || drawn.value(QStringLiteral("height")).toInt() != row.size))
                        wrong << QStringLiteral("%1x%2 px, not %3").arg(drawn.value(QStringLiteral("width")).toInt()).arg(drawn.value(QStringLiteral("height")).toInt()).arg(row.size);
                    if (expectedColour.isValid() && !isColour(colourOf(drawn, row.colourKey), expectedColour))
                        wrong << QStringLiteral("%1 %2, not %3").arg(row.colourKey, colourOf(drawn, row.colourKey).name(QColor::HexArgb), expectedColour.name(QColor::HexArgb));
                    if (row.fontPixels > 0 && drawn.value(QStringLiteral("fontPixels")).toDouble() != row.fontPixels)
                        wrong << QStringLiteral("text of %1 px, not %2").arg(drawn.value(QStringLiteral("fontPixels")).toDouble()).arg(row.fontPixels);
                    if (std::abs(drawn.value(QStringLiteral("opacity")).toDouble(1) - row.opacity) > 0.01)
                        wrong << QStringLiteral("at opacity %1, not %2").arg(drawn.value(QStringLiteral("opacity")).toDouble(1)).arg(row.opacity);
                    if (row.weight > 0 && drawn.value(QStringLiteral("weight")).toInt() != row.weight)
                        wrong << QStringLiteral("of weight %1, not %2").arg(drawn.value(QStringLiteral("weight")).toInt()).arg(row.weight);
                    if (std::abs(drawn.value(QStringLiteral("scale")).toDouble(1) - row.scale) > 0.01)
                        wrong << QStringLiteral("at scale %1, not %2").arg(drawn.value(QStringLiteral("scale")).toDouble(1)).arg(row.scale);
                    if (row.animations) {
                        const QJsonObject animated = drawn.value(QStringLiteral("animations")).toObject();
                        QStringList lengths;
                        for (auto it = animated.begin(); it != animated.end(); ++it)
                            lengths << QStringLiteral("%1 %2").arg(it.key(), it.value().isNull() ? QStringLiteral("?") : QString::number(it.value().toInt()));
                        if (lengths.join(QStringLiteral(", ")) != QLatin1String(row.animations))
                            wrong << QStringLiteral("animates \"%1\", not \"%2\"").arg(lengths.join(QStringLiteral(", ")), QLatin1String(row.animations));
                    }
                    if (!wrong.isEmpty())
                        faults << QStringLiteral("%1 (%2): %3").arg(describeItem(item), QLatin1String(row.seen), wrong.join(QStringLiteral(", ")));
                    ownValuesSeen << QLatin1String(row.seen);
                }
            }
            return faults;
        }

        /**
         * The dictation bubble's own values, one row a value, in the bubble window's items
         * @p items: the capsule (its radius half its height, its dark fill, its white border at 0.15
         * and 0.5 wide, its content 10 in from the sides and 6 from top and bottom); while
         * recording, the row 5 apart of the level bars (8 of them, 1.5 wide and 1.5 apart in a
         * frame of 28 by 12, white at 0.85 with corners of 0.5, none under 15 % of the height, their
         * heights easing in and out over 80 ms), the time (monospaced, 10 px, white) and the red dot
         * of 4 (pulsing up to 1.3); once done, the green check mark of 11 and the text of 11 medium
         * in white at 0.9, 5 apart; while processing, its text likewise. What was seen is kept in
         * ownValuesSeen under the row's name.
         */
        QStringList bubbleValueFaults(const QJsonArray &items)
        {
            QHash<QString, QJsonObject> byPath;
            for (const QJsonValue &value : items)
                byPath.insert(value.toObject().value(QStringLiteral("path")).toString(), value.toObject());
            const auto near = [](double a, double b, double within = 1) { return std::abs(a - b) <= within; };
            const auto gapX = [](const QJsonObject &a, const QJsonObject &b) { return rectOf(b).left() - (rectOf(a).right() + 1); };
            const auto font = [](const QJsonObject &item, double pixels, int weight) {
                return item.value(QStringLiteral("fontPixels")).toDouble() == pixels && item.value(QStringLiteral("weight")).toInt() == weight;
            };
            const QString view = QStringLiteral("dictationBubbleView");
            const QJsonObject capsule = byPath.value(view);
            const QString rowPath = byPath.contains(view + QStringLiteral("/recordingRow")) ? view + QStringLiteral("/recordingRow")
                                  : byPath.contains(view + QStringLiteral("/doneRow"))    ? view + QStringLiteral("/doneRow")
                                                                                          : view + QStringLiteral("/processingRow");
            const QJsonObject row = byPath.value(rowPath);
            struct Row
            {
                const char *value;
                /** The path of the item the value belongs to. */
                QString item;
                std::function<QString(const QJsonObject &)> wrong;
            };
            const QList<Row> rows{
                {"bubble capsule", view, [&](const QJsonObject &o) {
                     const QColor fill = colourOf(o, QStringLiteral("fill"));
                     if (!near(o.value(QStringLiteral("radius")).toDouble(), rectOf(o).height() / 2.0, 0.5) || fill.alphaF() < 0.85
                         || fill.lightnessF() > 0.15 || !isColour(colourOf(o, QStringLiteral("border")), QColor(Qt::white), 0.15)
                         || o.value(QStringLiteral("borderWidth")).toDouble() != 0.5)
                         return QStringLiteral("not the dark capsule with its white border of 0.5 at 0.15");
                     return QString();
                 }},
                {"bubble padding", view, [&](const QJsonObject &o) {
                     const QRect inner = rectOf(row);
                     if (row.isEmpty() || !near(inner.left() - rectOf(o).left(), 10) || !near(rectOf(o).right() - inner.right(), 10)
                         || !near(inner.top() - rectOf(o).top(), 6) || !near(rectOf(o).bottom() - inner.bottom(), 6))
                         return QStringLiteral("its content %1 not 10 in at the sides and 6 at top and bottom").arg(describeItem(row));
                     return QString();
                 }},
                {"bubble level bars", view + QStringLiteral("/recordingRow/audioWaveform"), [&](const QJsonObject &o) {
                     if (!near(rectOf(o).width(), 28, 0) || !near(rectOf(o).height(), 12, 0))
                         return QStringLiteral("the bars' frame %1x%2, not 28x12").arg(rectOf(o).width()).arg(rectOf(o).height());
                     QList<QJsonObject> bars;
                     for (int i = 0; byPath.contains(o.value(QStringLiteral("path")).toString() + QStringLiteral("/bar%1").arg(i)); ++i)
                         bars << byPath.value(o.value(QStringLiteral("path")).toString() + QStringLiteral("/bar%1").arg(i));
                     if (bars.size() != 8)
                         return QStringLiteral("%1 bars, not 8").arg(bars.size());
                     // (8 of 1.5 and 7 gaps of 1.5 between them: 22.5 from the first's left to the last's right, each end rounded)
                     const int span = rectOf(bars.last()).right() + 1 - rectOf(bars.first()).left();
                     if (!near(span, 22.5, 1.5) || !near(rectOf(bars.first()).left() - rectOf(o).left(), (28 - 22.5) / 2, 1))
                         return QStringLiteral("the bars %1 px from the first to the last, not 22.5, or not centred in their frame").arg(span);
                     for (qsizetype i = 0; i < bars.size(); ++i) {
                         const QJsonObject &bar = bars.at(i);
                         const QJsonValue eased = bar.value(QStringLiteral("easings")).toObject().value(QStringLiteral("height"));
                         const QJsonValue length = bar.value(QStringLiteral("animations")).toObject().value(QStringLiteral("height"));
                         // (1.5 wide: 1 or 2 whole pixels; 1.5 apart: the next bar 3 further on, give or take one)
                         if (!isColour(colourOf(bar, QStringLiteral("fill")), QColor(Qt::white), 0.85) || bar.value(QStringLiteral("radius")).toDouble() != 0.5
                             || rectOf(bar).width() < 1 || rectOf(bar).width() > 2 || rectOf(bar).height() < 2 || rectOf(bar).height() > 12
                             || (i > 0 && !near(rectOf(bar).x() - rectOf(bars.at(i - 1)).x(), 3))
                             || !near(rectOf(bar).center().y(), rectOf(o).center().y())
                             || (!length.isNull() && (length.toInt() != 80 || eased.toString() != QLatin1String("InOutQuad"))))
                             return QStringLiteral("bar %1 not 1.5 wide, 1.5 from the one before, centred, of white at 0.85, eased over 80 ms: %2")
                                 .arg(i).arg(QString::fromUtf8(QJsonDocument(bar).toJson(QJsonDocument::Compact)));
                         if (!length.isNull())
                             ownValuesSeen << QStringLiteral("bubble bars eased");
                     }
                     return QString();
                 }},
                {"bubble time", view + QStringLiteral("/recordingRow/bubbleTime"), [&](const QJsonObject &o) {
                     static const QRegularExpression time(QStringLiteral("^\\d+:\\d\\d$"));
                     if (!font(o, 10, QFont::Normal) || !o.value(QStringLiteral("fixedPitch")).toBool() || !isColour(colourOf(o, QStringLiteral("color")), QColor(Qt::white))
                         || !time.match(o.value(QStringLiteral("text")).toString()).hasMatch()
                         || !near(gapX(byPath.value(view + QStringLiteral("/recordingRow/audioWaveform")), o), 5))
                         return QStringLiteral("not the time in white monospaced 10 px, 5 after the bars");
                     return QString();
                 }},
                {"bubble dot", view + QStringLiteral("/recordingRow/pulseDot"), [&](const QJsonObject &o) {
                     // (pulsing: drawn at a scale between 1 and 1.3 about its middle)
                     const double scale = o.value(QStringLiteral("scale")).toDouble(1);
                     const QJsonObject time = byPath.value(view + QStringLiteral("/recordingRow/bubbleTime"));
                     const double unscaledLeft = rectOf(o).center().x() + 0.5 - 2;
                     if (!isColour(colourOf(o, QStringLiteral("fill")), error) || o.value(QStringLiteral("radius")).toDouble() != 2 || scale < 1 || scale > 1.3
                         || !near(rectOf(o).width(), 4 * scale) || !near(unscaledLeft - (rectOf(time).right() + 1), 5, 1.5))
                         return QStringLiteral("not the red dot of 4, 5 after the time, at a scale of 1 to 1.3 (%1)").arg(scale);
                     return QString();
                 }},
                {"bubble done symbol", view + QStringLiteral("/doneRow/doneSymbol"), [&](const QJsonObject &o) {
                     if (o.value(QStringLiteral("icon")).toString() != QLatin1String("checkmark.circle.fill.svg") || !near(rectOf(o).width(), 11, 0)
                         || !near(rectOf(o).height(), 11, 0) || !isColour(colourOf(o, QStringLiteral("color")), success))
                         return QStringLiteral("not the green check mark of 11");
                     return QString();
                 }},
                {"bubble done text", view + QStringLiteral("/doneRow/bubbleDoneText"), [&](const QJsonObject &o) {
                     if (!font(o, 11, QFont::Medium) || !isColour(colourOf(o, QStringLiteral("color")), QColor(Qt::white), 0.9)
                         || !near(gapX(byPath.value(view + QStringLiteral("/doneRow/doneSymbol")), o), 5))
                         return QStringLiteral("not 11 px medium in white at 0.9, 5 after the check mark");
                     return QString();
                 }},
                {"bubble processing text", view + QStringLiteral("/processingRow/bubbleProcessingText"), [&](const QJsonObject &o) {
                     const QJsonObject spinner = byPath.value(view + QStringLiteral("/processingRow/processingSpinner"));
                     if (!font(o, 11, QFont::Medium) || !isColour(colourOf(o, QStringLiteral("color")), QColor(Qt::white), 0.9)
                         || !near(rectOf(spinner).width(), 12, 0) || !near(gapX(spinner, o), 6))
                         return QStringLiteral("not 11 px medium in white at 0.9, 6 after a spinner of 12");
                     return QString();
                 }},
            };
            // (a done row that says the text was only copied shows a notice of its own instead)
            const bool notice = byPath.value(view + QStringLiteral("/doneRow/doneSymbol")).value(QStringLiteral("icon")).toString()
                == QLatin1String("doc.on.doc.svg");
            QStringList faults;
            for (const Row &check : rows) {
                if (!byPath.contains(check.item) || (notice && check.item.contains(QLatin1String("/doneRow/"))))
                    continue;
                ownValuesSeen << QLatin1String(check.value);
                if (const QString wrong = check.wrong(byPath.value(check.item)); !wrong.isEmpty())
                    faults << QStringLiteral("%1 (the %2): %3").arg(describeItem(byPath.value(check.item)), QLatin1String(check.value), wrong);
            }
            return faults;
        }

        /**
         * The calendar's controls with values of their own, one row per value: the event picker's
         * symbol, texts, rows and plain skip button; the connections' provider symbols, names and
         * buttons in the settings and the popover; the screen's calendars button, connect prompt
         * and empty detail; the month grid's weekday row; the day list's rows, empty state and
         * marks; the event detail's start button, place and attendees; the meeting type chips'
         * symbols. A row is checked at every stop that shows its item; what was seen is kept in
         * ownValuesSeen under the row's name.
         */
        QStringList calendarValueFaults(const QJsonArray &items)
        {
            // the symbols of the meeting types, by the type's name in either language
            static const QHash<QString, QString> typeSymbols{
                {QStringLiteral("Interview"), QStringLiteral("person.fill.questionmark")}, {QStringLiteral("Собеседование"), QStringLiteral("person.fill.questionmark")},
                {QStringLiteral("Sales Call"), QStringLiteral("dollarsign.circle.fill")}, {QStringLiteral("Продажи"), QStringLiteral("dollarsign.circle.fill")},
                {QStringLiteral("Stand-up"), QStringLiteral("person.3.fill")}, {QStringLiteral("Стендап"), QStringLiteral("person.3.fill")},
                {QStringLiteral("One-on-One"), QStringLiteral("person.2.fill")}, {QStringLiteral("Встреча один на один"), QStringLiteral("person.2.fill")},
                {QStringLiteral("Team Meeting"), QStringLiteral("person.3.sequence.fill")}, {QStringLiteral("Командная встреча"), QStringLiteral("person.3.sequence.fill")},
                {QStringLiteral("Client Meeting"), QStringLiteral("building.2.fill")}, {QStringLiteral("Встреча с клиентом"), QStringLiteral("building.2.fill")},
                {QStringLiteral("Presentation"), QStringLiteral("play.rectangle.fill")}, {QStringLiteral("Презентация"), QStringLiteral("play.rectangle.fill")},
                {QStringLiteral("Brainstorm"), QStringLiteral("lightbulb.fill")}, {QStringLiteral("Мозговой штурм"), QStringLiteral("lightbulb.fill")},
                {QStringLiteral("Meeting"), QStringLiteral("calendar")}, {QStringLiteral("Встреча"), QStringLiteral("calendar")}};

            QHash<QString, qsizetype> indexOf;
            for (qsizetype i = 0; i < items.size(); ++i)
                indexOf.insert(items.at(i).toObject().value(QStringLiteral("path")).toString(), i);
            // the item at the path @p path, or the first drawn within @p of whose path ends in /@p name
            const auto at = [&](const QString &path) { return indexOf.contains(path) ? items.at(indexOf.value(path)).toObject() : QJsonObject(); };
            const auto within = [&](const QJsonObject &of, const QString &name) {
                const qsizetype i = indexOf.value(of.value(QStringLiteral("path")).toString(), -1);
                if (i < 0)
                    return QJsonObject();
                for (const QJsonObject &inner : inside(items, i))
                    if (inner.value(QStringLiteral("path")).toString().endsWith(QLatin1Char('/') + name))
                        return inner;
                return QJsonObject();
            };
            // the first text drawn within @p of (a button's label)
            const auto label = [&](const QJsonObject &of) {
                const qsizetype i = indexOf.value(of.value(QStringLiteral("path")).toString(), -1);
                for (const QJsonObject &inner : i < 0 ? QList<QJsonObject>() : inside(items, i)) {
                    const QString type = inner.value(QStringLiteral("type")).toString();
                    if (inner.contains(QStringLiteral("fontPixels")) && (type.endsWith(QLatin1String("Text")) || type.endsWith(QLatin1String("Label")))
                        && type != QLatin1String("QQuickIconLabel"))
                        return inner;
                }
                return QJsonObject();
            };
            const auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
            const auto icon = [&](const QJsonObject &item, const QString &name, int size) {
                return item.value(QStringLiteral("icon")).toString() == name + QStringLiteral(".svg") && near(rectOf(item).width(), size)
                    && near(rectOf(item).height(), size);
            };
            const auto font = [](const QJsonObject &item, double pixels, int weight) {
                return item.value(QStringLiteral("fontPixels")).toDouble() == pixels && item.value(QStringLiteral("weight")).toInt() == weight;
            };
            const auto colour = [](const QJsonObject &item, const QColor &base, qreal alpha = 1.0) {
                return isColour(colourOf(item, item.contains(QStringLiteral("fill")) ? QStringLiteral("fill") : QStringLiteral("color")), base, alpha);
            };
            const auto radius = [](const QJsonObject &item, double r) { return std::abs(item.value(QStringLiteral("radius")).toDouble() - r) < 0.5; };
            // the space from the end of @p a to the start of @p b, across and down
            const auto gapX = [](const QJsonObject &a, const QJsonObject &b) { return rectOf(b).left() - (rectOf(a).right() + 1); };
            const auto gapY = [](const QJsonObject &a, const QJsonObject &b) { return rectOf(b).top() - (rectOf(a).bottom() + 1); };
            // a popover row inset @p across at its sides and @p down at its top and bottom, on the control background, radius 8
            const auto providerRow = [&](const QJsonObject &row, int across, int down) {
                const qsizetype i = indexOf.value(row.value(QStringLiteral("path")).toString(), -1);
                int top = INT_MAX, bottom = INT_MIN;
                for (const QJsonObject &inner : i < 0 ? QList<QJsonObject>() : inside(items, i)) {
                    top = std::min(top, rectOf(inner).top());
                    bottom = std::max(bottom, rectOf(inner).bottom());
                }
                const QJsonObject symbol = within(row, QStringLiteral("providerIcon"));
                // (the symbol of 16 stands in the middle of its frame of 24)
                return near(rectOf(symbol).left() - rectOf(row).left(), across + 4) && near(top - rectOf(row).top(), down)
                    && near(rectOf(row).bottom() - bottom, down) && colour(row, controlBackground) && radius(row, 8);
            };

            struct Row
            {
                const char *value;
                /** The path's end of the item the value belongs to. */
                const char *item;
                std::function<bool(const QJsonObject &)> holds;
            };
            const QList<Row> rows{
                // the event picker
                {"picker symbol", "pickerSymbol", [&](const QJsonObject &o) { return icon(o, QStringLiteral("calendar.badge.clock"), 32) && colour(o, accent); }},
                {"picker title", "pickerTitle", [&](const QJsonObject &o) { return font(o, 16, QFont::DemiBold); }},
                {"picker subtitle", "pickerSubtitle", [&](const QJsonObject &o) { return font(o, 12, QFont::Normal) && colour(o, secondary); }},
                {"picker rows 10 apart", "pickerEvents/eventRow_1", [&](const QJsonObject &o) { return near(gapY(at(o.value(QStringLiteral("path")).toString().chopped(1) + u'0'), o), 10); }},
                {"picker row padding", "pickerEvents/eventRow_0", [&](const QJsonObject &o) {
                     const QRect row = rectOf(o);
                     QJsonObject type = within(o, QStringLiteral("meetingType"));
                     if (type.isEmpty())
                         type = within(o, QStringLiteral("meetingTypePending"));
                     const QRect column = rectOf(within(o, QStringLiteral("eventTitle"))).united(rectOf(within(o, QStringLiteral("attendeeCount"))));
                     return near(rectOf(type).left() - row.left(), 12) && near(row.right() - rectOf(within(o, QStringLiteral("rowChevron"))).right(), 12)
                         && near(column.top() - row.top(), 12) && near(row.bottom() - column.bottom(), 12);
                 }},
                {"picker row fill", "pickerEvents/eventRow_0", [&](const QJsonObject &o) {
                     const QJsonObject fill = within(o, QStringLiteral("rowBackground"));
                     return colour(fill, secondary, 0.1) && radius(fill, 8);
                 }},
                {"skip button", "skipButton", [&](const QJsonObject &o) {
                     const QJsonObject text = within(o, QStringLiteral("skipText"));
                     const QJsonObject fill = within(o, QStringLiteral("skipBackground"));
                     return font(text, 14, QFont::Medium) && colour(text, primary) && colour(fill, secondary, 0.15) && radius(fill, 8)
                         && near(rectOf(text).top() - rectOf(o).top(), 10) && near(rectOf(o).bottom() - rectOf(text).bottom(), 10);
                 }},
                // the calendar connections in the settings
                {"settings section header", "calendarConnectionsSection/sectionHeader", [&](const QJsonObject &o) { return font(o, 12, QFont::DemiBold); }},
                {"settings system calendar symbol", "calendarRow_apple/providerIcon", [&](const QJsonObject &o) {
                     return icon(o, QStringLiteral("apple.logo"), 16) && colour(o, secondary)
                         && near(rectOf(at(o.value(QStringLiteral("path")).toString().section(u'/', 0, -2))).left() + 8 + 4, rectOf(o).left());
                 }},
                {"settings Google symbol", "calendarRow_google/providerIcon", [&](const QJsonObject &o) { return icon(o, QStringLiteral("g.circle.fill"), 16) && colour(o, secondary); }},
                {"settings provider name", "calendarRow_apple/providerName", [&](const QJsonObject &o) {
                     // after the symbol's frame of 24
                     return font(o, 14, QFont::Normal) && near(rectOf(o).left() - rectOf(at(o.value(QStringLiteral("path")).toString().section(u'/', 0, -2))).left(), 8 + 24 + 8);
                 }},
                {"settings disconnect", "calendarRow_apple/rowDisconnect_apple", [&](const QJsonObject &o) {
                     const QJsonObject mark = at(o.value(QStringLiteral("path")).toString().section(u'/', 0, -2) + QStringLiteral("/connectedMark"));
                     return font(label(o), 10, QFont::Normal) && near(gapX(mark, label(o)), 8);
                 }},
                {"settings connect", "calendarRow_google/rowConnect_google", [&](const QJsonObject &o) { return font(label(o), 10, QFont::Normal); }},
                // the calendars popover
                {"popover header", "popoverTitle", [&](const QJsonObject &o) {
                     return font(o, 16, QFont::DemiBold) && icon(at(o.value(QStringLiteral("path")).toString().section(u'/', 0, -2) + QStringLiteral("/popoverSymbol")), QStringLiteral("calendar"), 16);
                 }},
                {"popover connected row", "connectedRow_apple", [&](const QJsonObject &o) { return providerRow(o, 12, 10); }},
                {"popover add row", "addRow_google", [&](const QJsonObject &o) { return providerRow(o, 12, 8); }},
                {"popover system calendar symbol", "connectedRow_apple/providerIcon", [&](const QJsonObject &o) { return icon(o, QStringLiteral("apple.logo"), 16) && colour(o, QColor(0xFF, 0xA5, 0x00)); }},
                {"popover Google symbol", "addRow_google/providerIcon", [&](const QJsonObject &o) { return icon(o, QStringLiteral("g.circle.fill"), 16) && colour(o, QColor(0x00, 0xFF, 0xFF)); }},
                {"popover provider name", "connectedRow_apple/providerName", [&](const QJsonObject &o) { return font(o, 14, QFont::Normal); }},
                {"popover disconnect", "connectedRow_apple/disconnectButton_apple", [&](const QJsonObject &o) { return font(label(o), 10, QFont::Normal); }},
                // (its connect in the small control size: footnote text, as high as the least target)
                {"popover connect", "addRow_google/connectButton_google", [&](const QJsonObject &o) {
                     return font(label(o), 11, QFont::Normal) && near(rectOf(o).height(), 24);
                 }},
                // the calendar screen
                {"calendars button", "calendarManagementButton/connectedDot", [&](const QJsonObject &dot) {
                     const QString button = dot.value(QStringLiteral("path")).toString().section(u'/', 0, -2);
                     const QJsonObject o = at(button + QStringLiteral("/managementBackground"));
                     const QJsonObject symbol = at(button + QStringLiteral("/providerIcon_apple"));
                     const QJsonObject chevron = at(button + QStringLiteral("/managementChevron"));
                     return colour(o, controlBackground, 0.8) && radius(o, 6) && near(rectOf(dot).width(), 6) && colour(dot, success)
                         && icon(symbol, QStringLiteral("apple.logo"), 11) && colour(symbol, secondary) && icon(chevron, QStringLiteral("chevron.down"), 8)
                         && near(gapX(dot, symbol), 6) && near(gapX(symbol, chevron), 6) && near(rectOf(dot).left() - rectOf(o).left(), 8)
                         && near(rectOf(o).right() - rectOf(chevron).right(), 8) && near(rectOf(symbol).top() - rectOf(o).top(), 4)
                         && near(rectOf(o).bottom() - rectOf(symbol).bottom(), 4);
                 }},
                {"calendars button unconnected", "calendarManagementButton/connectText", [&](const QJsonObject &o) {
                     const QJsonObject symbol = at(o.value(QStringLiteral("path")).toString().section(u'/', 0, -2) + QStringLiteral("/connectSymbol"));
                     return font(o, 11, QFont::Normal) && colour(o, accent) && icon(symbol, QStringLiteral("calendar.badge.plus"), 14) && colour(symbol, accent);
                 }},
                {"connect prompt symbol", "connectPrompt/connectPromptIcon", [&](const QJsonObject &o) { return icon(o, QStringLiteral("calendar.badge.plus"), 48) && colour(o, secondary); }},
                {"connect prompt title", "connectPrompt/connectPromptTitle", [&](const QJsonObject &o) { return font(o, 16, QFont::DemiBold); }},
                {"connect prompt text", "connectPrompt/connectPromptText", [&](const QJsonObject &o) {
                     const QRect prompt = rectOf(at(o.value(QStringLiteral("path")).toString().section(u'/', 0, -2)));
                     return font(o, 10, QFont::Normal) && colour(o, secondary) && near(rectOf(o).left() - prompt.left(), 32) && near(prompt.right() - rectOf(o).right(), 32);
                 }},
                {"empty detail text", "emptyDetail/emptyDetailText", [&](const QJsonObject &o) { return font(o, 12, QFont::Normal); }},
                // the month grid: the weekday row 8 above the days
                {"weekday row", "monthGrid/weekdayName", [&](const QJsonObject &o) {
                     int days = INT_MAX;
                     for (const QJsonValue &v : items)
                         if (v.toObject().value(QStringLiteral("objectName")).toString().startsWith(QLatin1String("day_")))
                             days = std::min(days, rectOf(v.toObject()).top());
                     return near(days - (rectOf(o).bottom() + 1), 8);
                 }},
                // the day's list
                {"day row inset", "dayEventRow_0/durationBadge", [&](const QJsonObject &o) {
                     return near(rectOf(at(o.value(QStringLiteral("path")).toString().section(u'/', 0, -2))).right() - rectOf(o).right(), 10);
                 }},
                {"day row attendees", "dayEventRow_0/attendees/attendeesIcon", [&](const QJsonObject &o) { return icon(o, QStringLiteral("person.2"), 9); }},
                {"day row location", "dayEventRow_0/locationMark/rowLocationIcon", [&](const QJsonObject &o) {
                     const QJsonObject text = at(o.value(QStringLiteral("path")).toString().section(u'/', 0, -2) + QStringLiteral("/rowLocation"));
                     const QJsonObject type = at(o.value(QStringLiteral("path")).toString().section(u'/', 0, -3) + QStringLiteral("/meetingTypeLabel"));
                     const QJsonObject attendees = at(o.value(QStringLiteral("path")).toString().section(u'/', 0, -3) + QStringLiteral("/attendees"));
                     // in the line of details: 8 after the chip or the attendees, or at the start of a line it wraps onto
                     const int chipLeft = rectOf(at(type.value(QStringLiteral("path")).toString().section(u'/', 0, -2) + QStringLiteral("/meetingTypeIcon"))).left() - 4;
                     const bool placed = near(rectOf(o).left(), chipLeft) || near(gapX(type, o), 8 + 4)
                         || (!attendees.isEmpty() && near(gapX(attendees, o), 8));
                     return icon(o, QStringLiteral("location"), 9) && font(text, 10, QFont::Normal) && near(gapX(o, text), 2) && placed;
                 }},
                {"day row fits", "dayEventRow_0/providerDot", [&](const QJsonObject &o) {
                     // nothing of the details runs into the provider's dot or is cut
                     const QString rowPath = o.value(QStringLiteral("path")).toString().section(u'/', 0, -2);
                     for (const char *name : {"meetingTypeLabel", "meetingTypeIcon", "attendees/attendeeCount", "locationMark/rowLocationIcon"}) {
                         const QJsonObject part = at(rowPath + u'/' + QLatin1String(name));
                         if (!part.isEmpty() && (rectOf(part).right() >= rectOf(o).left() || part.contains(QStringLiteral("shown"))
                                                 || part.value(QStringLiteral("truncated")).toBool()))
                             return false;
                     }
                     return true;
                 }},
                // the day's date above its events inset 12 at the side its text starts at
                {"date header inset", "dateHeader", [&](const QJsonObject &o) {
                     const QJsonObject list = at(o.value(QStringLiteral("path")).toString().section(u'/', 0, -2) + QStringLiteral("/eventListView"));
                     return !list.isEmpty() && near(rectOf(o).left() - rectOf(list).left(), 12);
                 }},
                // a row's selection eases in and out over 0.15 s
                {"day row selection", "dayEventRow_0/rowSelection", [&](const QJsonObject &o) {
                     const QJsonObject animated = o.value(QStringLiteral("animations")).toObject();
                     const QJsonValue easing = o.value(QStringLiteral("easings")).toObject().value(QStringLiteral("color"));
                     // (the engine makes the animation at the first change: until then it has no length nor curve)
                     if (!animated.value(QStringLiteral("color")).isNull())
                         ownValuesSeen << QStringLiteral("day row selection eased");
                     return animated.contains(QStringLiteral("color"))
                         && (animated.value(QStringLiteral("color")).isNull()
                             || (animated.value(QStringLiteral("color")).toInt() == 150 && easing.toString() == QLatin1String("InOutQuad")));
                 }},
                // the line of details centred: each mark on the chip's middle line (on a line of its own, on its own middle line)
                {"day row details centred", "dayEventRow_0/attendees/attendeeCount", [&](const QJsonObject &o) {
                     const QString rowPath = o.value(QStringLiteral("path")).toString().section(u'/', 0, -3);
                     const QJsonObject type = at(rowPath + QStringLiteral("/meetingTypeLabel"));
                     for (const QString &mark : {QStringLiteral("attendees/attendeeCount"), QStringLiteral("locationMark/rowLocation")}) {
                         const QJsonObject text = at(rowPath + u'/' + mark);
                         if (text.isEmpty())
                             continue;
                         const QRect box = rectOf(at(rowPath + u'/' + mark.section(u'/', 0, 0)));
                         const int middle = rectOf(text).top() + rectOf(text).height() / 2;
                         const int typeMiddle = rectOf(type).top() + rectOf(type).height() / 2;
                         const bool sameLine = std::abs(box.top() + box.height() / 2 - typeMiddle) < rectOf(type).height();
                         if (!near(middle, sameLine ? typeMiddle : box.top() + box.height() / 2))
                             return false;
                     }
                     return !type.isEmpty();
                 }},
                {"no events", "eventListView/noEvents/noEventsText", [&](const QJsonObject &o) {
                     return font(o, 12, QFont::Normal) && icon(at(o.value(QStringLiteral("path")).toString().section(u'/', 0, -2) + QStringLiteral("/noEventsIcon")), QStringLiteral("calendar.badge.minus"), 32);
                 }},
                // the event's detail
                {"start button", "startRecordingButton", [&](const QJsonObject &o) {
                     const qsizetype i = indexOf.value(o.value(QStringLiteral("path")).toString(), -1);
                     QJsonObject symbol;
                     for (const QJsonObject &inner : i < 0 ? QList<QJsonObject>() : inside(items, i))
                         if (inner.contains(QStringLiteral("icon")))
                             symbol = inner;
                     return icon(symbol, QStringLiteral("record.circle"), 14) && rectOf(symbol).right() < rectOf(label(o)).left();
                 }},
                {"detail location", "locationIcon", [&](const QJsonObject &o) {
                     return icon(o, QStringLiteral("location.fill"), 12) && near(gapX(o, at(o.value(QStringLiteral("path")).toString().section(u'/', 0, -2) + QStringLiteral("/detailLocation"))), 6);
                 }},
                {"organizer badge", "organizerBadge", [&](const QJsonObject &o) {
                     const QJsonObject text = at(o.value(QStringLiteral("path")).toString() + QStringLiteral("/organizerText"));
                     return font(text, 9, QFont::Normal) && colour(text, accent) && colour(o, accent, 0.15) && radius(o, 3)
                         && near(rectOf(text).left() - rectOf(o).left(), 4) && near(rectOf(o).right() - rectOf(text).right(), 4)
                         && near(rectOf(text).top() - rectOf(o).top(), 1) && near(rectOf(o).bottom() - rectOf(text).bottom(), 1)
                         // (each side rounded on its own: the two together 2, give or take the one pixel of rounding)
                         && near(rectOf(o).height() - rectOf(text).height(), 2);
                 }},
                // the detail's column inset 16 on all four sides of what scrolls, below as above
                {"detail inset", "eventDetailView", [&](const QJsonObject &o) {
                     const qsizetype column = indexOf.value(o.value(QStringLiteral("path")).toString() + QStringLiteral("/detailColumn"), -1);
                     if (column < 1)
                         return false;
                     // (what scrolls holds the column alone: it is the item just before it)
                     const QRect content = rectOf(items.at(column - 1).toObject());
                     const QRect inner = rectOf(items.at(column).toObject());
                     return near(inner.left() - content.left(), 16) && near(inner.top() - content.top(), 16) && near(content.right() - inner.right(), 16)
                         && near(content.bottom() - inner.bottom(), 16);
                 }},
                // the settings: the quality column 50 wide, the two pickers side by side 16 apart, of one width
                {"speech models quality column", "speechModelSection/qualityTitle", [&](const QJsonObject &o) { return near(rectOf(o).width(), 50); }},
                {"picker row", "pickerRow/languageSelector", [&](const QJsonObject &o) {
                     const QJsonObject microphone = at(o.value(QStringLiteral("path")).toString().section(u'/', 0, -2) + QStringLiteral("/microphoneSelector"));
                     return near(gapX(microphone, o), 16) && near(rectOf(microphone).width(), rectOf(o).width()) && near(rectOf(microphone).top(), rectOf(o).top());
                 }},
                // the dictation section: the state's dot of 6, 4 before its text; the switches 16 apart; "Enable" small
                {"dictation state dot", "dictationSettingsSection/statusBadge/statusDot", [&](const QJsonObject &o) {
                     const QJsonObject text = at(o.value(QStringLiteral("path")).toString().section(u'/', 0, -2) + QStringLiteral("/statusText"));
                     return near(rectOf(o).width(), 6) && near(rectOf(o).height(), 6) && radius(o, 3) && (colour(o, success) || colour(o, QColor(0xFF, 0xA5, 0x00)))
                         && near(gapX(o, text), 4);
                 }},
                {"dictation switches", "dictationSettingsSection/enabledContent/autoInsertSwitch", [&](const QJsonObject &o) {
                     return near(gapX(at(o.value(QStringLiteral("path")).toString().section(u'/', 0, -2) + QStringLiteral("/showBubbleSwitch")), o), 16);
                 }},
                {"dictation enable", "dictationSettingsSection/disabledContent/enableButton", [&](const QJsonObject &o) {
                     return font(label(o), 11, QFont::Normal) && near(rectOf(o).height(), 24);
                 }},
                // the permission guidance: its two header buttons 8 apart, its cards 12, the steps of its instructions 8
                {"guidance buttons", "checkStatusButton", [&](const QJsonObject &o) {
                     return near(gapX(o, at(o.value(QStringLiteral("path")).toString().section(u'/', 0, -2) + QStringLiteral("/doneButton"))), 8);
                 }},
                {"permission cards", "microphoneCard", [&](const QJsonObject &o) {
                     return near(gapY(o, at(o.value(QStringLiteral("path")).toString().section(u'/', 0, -2) + QStringLiteral("/screenRecordingCard"))), 12);
                 }},
                {"instruction steps", "instructionSteps/instructionStep_2", [&](const QJsonObject &o) {
                     const QString steps = o.value(QStringLiteral("path")).toString().section(u'/', 0, -2);
                     return near(gapY(at(steps + QStringLiteral("/instructionStep_1")), o), 8) && near(gapY(o, at(steps + QStringLiteral("/instructionStep_3"))), 8);
                 }},
                {"attendee row", "attendeeRow_0/attendeeName", [&](const QJsonObject &o) {
                     const QString rowPath = o.value(QStringLiteral("path")).toString().section(u'/', 0, -2);
                     return near(gapX(at(rowPath + QStringLiteral("/avatar")), o), 8) && near(rectOf(at(rowPath + QStringLiteral("/attendeeEmail"))).left(), rectOf(o).left());
                 }},
            };

            QStringList faults;
            for (const Row &row : rows) {
                const QString suffix = QLatin1Char('/') + QLatin1String(row.item);
                for (const QJsonValue &value : items) {
                    const QJsonObject item = value.toObject();
                    const QString path = item.value(QStringLiteral("path")).toString();
                    if (!(path == QLatin1String(row.item) || path.endsWith(suffix)) || item.contains(QStringLiteral("shown")))
                        continue;
                    ownValuesSeen << QLatin1String(row.value);
                    if (!row.holds(item))
                        faults << QStringLiteral("%1: not its own value (the %2)").arg(describeItem(item), QLatin1String(row.value));
                    break;
                }
            }
            // Each meeting type chip of the calendar draws its type's symbol, at its size's icon size.
            QStringList chips;
            for (const QJsonValue &value : items) {
                const QString path = value.toObject().value(QStringLiteral("path")).toString();
                const QString chip = path.section(u'/', 0, -2);
                if ((path.endsWith(QLatin1String("/meetingTypeLabel")) || path.endsWith(QLatin1String("/meetingTypeIcon"))) && !chips.contains(chip)
                    && (chip.contains(QLatin1String("eventRow_"), Qt::CaseInsensitive) || chip.contains(QLatin1String("eventDetailView"))))
                    chips << chip;
            }
            for (const QString &chip : std::as_const(chips)) {
                const QJsonObject symbol = at(chip + QStringLiteral("/meetingTypeIcon"));
                const QJsonObject name = at(chip + QStringLiteral("/meetingTypeLabel"));
                const int size = chip.contains(QLatin1String("dayEventRow_")) ? 10 : chip.contains(QLatin1String("eventRow_")) ? 12 : 16;
                QString drawn = symbol.value(QStringLiteral("icon")).toString();
                drawn.chop(drawn.endsWith(QLatin1String(".svg")) ? 4 : 0);
                const QString expected = name.isEmpty() ? drawn : typeSymbols.value(name.value(QStringLiteral("text")).toString());
                if (expected.isEmpty() || !typeSymbols.values().contains(expected) || !icon(symbol, expected, size))
                    faults << QStringLiteral("%1: a meeting type chip without its symbol %2 of %3 px (%4)")
                                  .arg(chip, expected.isEmpty() ? QStringLiteral("?") : expected).arg(size).arg(describeItem(symbol));
                else
                    ownValuesSeen << QStringLiteral("meeting type symbol");
            }
            return faults;
        }

        /** Labels that do not fit or lie outside the window, and texts in the wrong form. */
        QStringList textFaults(const QString &name)
        {
            static const QRegularExpression seconds(QStringLiteral("\\b\\d{1,2}:\\d\\d:\\d\\d\\b"));
            static const QRegularExpression englishMonth(
                QStringLiteral("\\b(January|February|March|April|June|July|August|September|October|November|December|"
                               "Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\\b"),
                QRegularExpression::CaseInsensitiveOption);
            static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
            static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
            // a number with a decimal point ("8.1"), not a date ("15.12.2026")
            static const QRegularExpression decimalPoint(QStringLiteral("(?<![\\d.])\\d+\\.\\d+(?![\\d.])"));
            QStringList faults;
            const QRect inside(QPoint(0, 0), AppDriver::windowSize(window));
            const QJsonArray items = windowItems();
            const bool popup = popupShowsText(items);
            for (const QJsonValue &value : items) {
                const QJsonObject item = value.toObject();
                const QString text = item.value(QStringLiteral("text")).toString();
                // Only what draws its text (a control's label is an item of its own).
                static const QRegularExpression drawsText(QStringLiteral("Text|Label"));
                if (text.isEmpty() || (popup && !item.value(QStringLiteral("overlay")).toBool())
                    || !item.value(QStringLiteral("type")).toString().contains(drawsText))
                    continue;
                const QRect rect(item.value(QStringLiteral("x")).toInt(), item.value(QStringLiteral("y")).toInt(),
                                 item.value(QStringLiteral("width")).toInt(), item.value(QStringLiteral("height")).toInt());
                if (rect.isEmpty())
                    continue;
                const QString what = QStringLiteral("%1 \"%2\"").arg(item.value(QStringLiteral("path")).toString(item.value(QStringLiteral("type")).toString()), text.left(60));
                const QJsonArray shown = item.value(QStringLiteral("shown")).toArray();
                if (!shown.isEmpty() && shown.at(2).toInt() == 0)
                    continue; // scrolled out of sight
                if (item.value(QStringLiteral("truncated")).toBool())
                    faults << what + QStringLiteral(": elided");
                if (item.value(QStringLiteral("overflows")).toBool())
                    faults << what + QStringLiteral(": wider than its place");
                if (!shown.isEmpty() && shown.at(2).toInt() < rect.width() - 1 && shown.at(3).toInt() >= rect.height() - 1)
                    faults << what + QStringLiteral(": cut at the side");
                if (shown.isEmpty() && !inside.contains(rect))
                    faults << what + QStringLiteral(": outside the window");
                // a popup's text lies within the popup's frame (the smallest popup under its middle);
                // of a text a scroll area cuts, the part it shows (checkScrolled() sees it whole)
                if (item.value(QStringLiteral("overlay")).toBool()) {
                    const QRect drawn = shown.isEmpty() ? rect : QRect(shown.at(0).toInt(), shown.at(1).toInt(), shown.at(2).toInt(), shown.at(3).toInt());
                    QRect frame;
                    for (const QJsonValue &other : items) {
                        const QJsonObject candidate = other.toObject();
                        if (candidate.value(QStringLiteral("type")).toString() != QLatin1String("QQuickPopupItem"))
                            continue;
                        const QRect popupRect(candidate.value(QStringLiteral("x")).toInt(), candidate.value(QStringLiteral("y")).toInt(),
                                              candidate.value(QStringLiteral("width")).toInt(), candidate.value(QStringLiteral("height")).toInt());
                        if (popupRect.contains(drawn.center()) && (frame.isNull() || popupRect.width() * popupRect.height() < frame.width() * frame.height()))
                            frame = popupRect;
                    }
                    if (!frame.isNull() && !frame.adjusted(-1, -1, 1, 1).contains(drawn))
                        faults << what + QStringLiteral(": outside its popup");
                }
                if (seconds.match(text).hasMatch())
                    faults << what + QStringLiteral(": a time with seconds");
                const QString path = item.value(QStringLiteral("path")).toString();
                const bool own = std::any_of(ownTexts.cbegin(), ownTexts.cend(), [&text](const QString &mine) { return text.contains(mine); })
                    || std::any_of(ownPaths.cbegin(), ownPaths.cend(), [&path](const QString &mine) { return path.contains(mine); });
                if (language == QLatin1String("ru") && !own && text.size() > 1) {
                    if (englishMonth.match(text).hasMatch())
                        faults << what + QStringLiteral(": an English month");
                    else if (decimalPoint.match(text).hasMatch())
                        faults << what + QStringLiteral(": a decimal point");
                    else if (text.contains(latin) && !text.contains(cyrillic))
                        faults << what + QStringLiteral(": not in Russian");
                }
                for (const char32_t c : text.toUcs4())
                    if (c >= 0x2190 && !(c >= 0x0400 && c <= 0x04FF))
                        symbols.insert(c, name);
            }
            return faults;
        }

        /**
         * Switches that do not look like the window's one switch: each draws the same track (its
         * "switchTrack"), filled with the accent while on and not while off. The track's colour
         * is read where the knob is not.
         */
        static QStringList switchFaults(const QImage &image, const QJsonArray &items)
        {
            static const QColor switchAccent = QColor::fromRgbF(0, 0.4f, 0.85f);
            QStringList faults;
            QSet<QString> sizes;
            // under a modal popup's dimming a track's colour is not its own
            const bool popup = popupShowsText(items);
            for (const QJsonValue &value : items) {
                const QJsonObject item = value.toObject();
                if (!item.value(QStringLiteral("type")).toString().contains(QLatin1String("Switch")) || !item.contains(QStringLiteral("checked"))
                    || !item.value(QStringLiteral("enabled")).toBool() || (popup && !item.value(QStringLiteral("overlay")).toBool())
                    || item.contains(QStringLiteral("shown")))
                    continue;
                const QString path = item.value(QStringLiteral("path")).toString();
                const auto track = std::find_if(items.cbegin(), items.cend(), [&path](const QJsonValue &v) {
                    return v.toObject().value(QStringLiteral("path")).toString() == path + QLatin1String("/switchTrack");
                });
                if (track == items.cend()) {
                    faults << path + QStringLiteral(": a switch of another style");
                    continue;
                }
                const QJsonObject t = track->toObject();
                const int w = t.value(QStringLiteral("width")).toInt();
                const int h = t.value(QStringLiteral("height")).toInt();
                sizes.insert(QStringLiteral("%1x%2").arg(w).arg(h));
                const bool on = item.value(QStringLiteral("checked")).toBool();
                // a third of the way in from the side the knob is not on, on the middle line
                const QPoint probe(t.value(QStringLiteral("x")).toInt() + (on ? w / 4 : 3 * w / 4), t.value(QStringLiteral("y")).toInt() + h / 2);
                const QColor drawn = image.pixelColor(probe);
                const bool accentTrack = ContrastCheck::contrast(drawn, switchAccent) < 1.1 && std::abs(drawn.blue() - switchAccent.blue()) < 24;
                if (accentTrack != on)
                    faults << QStringLiteral("%1: %2 but its track is %3").arg(path, on ? QStringLiteral("on") : QStringLiteral("off"), drawn.name());
            }
            if (sizes.size() > 1)
                faults << QStringLiteral("switches of different sizes: ") + QStringList(sizes.cbegin(), sizes.cend()).join(u' ');
            return faults;
        }

        /** Characters that no font of the session has: they show as empty boxes. */
        QStringList missingGlyphs() const
        {
            QStringList missing;
            for (auto it = symbols.cbegin(); it != symbols.cend(); ++it) {
                QProcess fc;
                fc.start(QStringLiteral("fc-list"), {QStringLiteral(":charset=%1").arg(uint(it.key()), 0, 16), QStringLiteral("family")});
                if (!fc.waitForFinished(30000) || fc.readAllStandardOutput().trimmed().isEmpty())
                    missing << QStringLiteral("U+%1 (%2)").arg(uint(it.key()), 4, 16, QLatin1Char('0')).arg(it.value());
            }
            return missing;
        }

        /** The main window's items of the newest snapshot. */
        QJsonArray windowItems()
        {
            QJsonArray mine;
            const QString id = QString::number(window);
            for (const QJsonValue &value : app.items())
                if (value.toObject().value(QStringLiteral("window")).toString() == id)
                    mine.append(value);
            return mine;
        }

        /** Waits until two snapshots in a row are the same: nothing moves or fades any more. */
        void settle()
        {
            QJsonArray last = windowItems();
            for (int round = 0; round < 40; ++round) {
                QTest::qWait(400);
                const QJsonArray now = windowItems();
                if (now == last)
                    return;
                last = now;
            }
        }

        /** Measures the window as it is now and keeps its screenshot as stop @p name. */
        void check(const QString &name)
        {
            // The pointer rests where no control offers a tooltip.
            pointAt(799, 599);
            settle();
            // each box measured on the screenshot of the same state
            const auto [image, items] = app.settledGrab(window);
            QVERIFY2(!image.isNull(), qPrintable(name + QStringLiteral(": the window never stood still for its screenshot")));
            const QList<ContrastCheck::Finding> findings = ContrastCheck::measure(image, items);
            QVERIFY2(!findings.isEmpty(), qPrintable(name + QStringLiteral(": no text measured")));
            measured += int(findings.size());
            const QString file = QStringLiteral("screens-%1-%2-%3.png").arg(language).arg(++stop, 2, 10, QLatin1Char('0')).arg(name);
            const QString dir = qEnvironmentVariable("QUILM_ARTIFACTS_DIR", QDir::tempPath());
            QDir().mkpath(dir);
            QVERIFY(image.save(QDir(dir).filePath(file)));
            const QList<ContrastCheck::Finding> failed = ContrastCheck::failures(findings);
            if (!failed.isEmpty()) {
                failures << QStringLiteral("%1 (%2):\n%3").arg(name, file, ContrastCheck::describe(failed));
                qWarning().noquote() << failures.last();
            }
            QStringList faults = textFaults(name);
            faults << switchFaults(image, items);
            faults << lookFaults(name);
            faults << ownValueFaults(windowItems());
            faults << calendarValueFaults(windowItems());
            faults << drawnValueFaults(windowItems());
            if (!faults.isEmpty()) {
                failures << QStringLiteral("%1 (%2):\n  %3").arg(name, file, faults.join(QStringLiteral("\n  ")));
                qWarning().noquote() << failures.last();
            }
        }

        /**
         * Checks a popup whose scroll area @p area holds more than it shows: from its top, a wheel
         * step further down each time, until every text it cuts has been judged whole at some stop
         * or its end is reached. At every stop the popup's buttons are whole in sight: they stand
         * outside what scrolls.
         */
        void checkScrolled(const QString &name, const QString &area)
        {
            QSet<QString> whole;
            QSet<QString> cut;
            QStringList positions;
            int still = 0;
            for (int step = 0; step < 20; ++step) {
                check(step == 0 ? name : QStringLiteral("%1-%2").arg(name).arg(step));
                const QJsonArray items = windowItems();
                QStringList now;
                for (const QJsonValue &value : items) {
                    const QJsonObject item = value.toObject();
                    if (!item.value(QStringLiteral("overlay")).toBool() || item.value(QStringLiteral("width")).toInt() <= 0)
                        continue;
                    const QString text = item.value(QStringLiteral("text")).toString();
                    const QJsonArray shown = item.value(QStringLiteral("shown")).toArray();
                    if (item.contains(QStringLiteral("button")) && !shown.isEmpty())
                        failures << QStringLiteral("%1: %2 scrolled out of sight").arg(name, describeItem(item));
                    static const QRegularExpression drawsText(QStringLiteral("Text|Label"));
                    if (text.isEmpty() || !item.value(QStringLiteral("type")).toString().contains(drawsText))
                        continue;
                    const QString key = item.value(QStringLiteral("path")).toString() + QLatin1Char(' ') + text;
                    (shown.isEmpty() ? whole : cut).insert(key);
                    now << QString::number(item.value(QStringLiteral("y")).toInt());
                }
                if (std::all_of(cut.cbegin(), cut.cend(), [&whole](const QString &key) { return whole.contains(key); }))
                    break;
                // at its end nothing moves (a loaded X server may drop one wheel click)
                if (now == positions) {
                    if (++still == 2)
                        break;
                } else {
                    still = 0;
                    positions = now;
                }
                const auto scroller = app.find(area);
                if (!scroller)
                    break;
                const int x = scroller->value(QStringLiteral("x")).toInt() + scroller->value(QStringLiteral("width")).toInt() / 2;
                const int y = scroller->value(QStringLiteral("y")).toInt() + scroller->value(QStringLiteral("height")).toInt() / 2;
                TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                                                             QString::number(x), QString::number(y), QStringLiteral("click"), QStringLiteral("5")});
                // (check() waits until the scroll has come to rest)
            }
            for (const QString &key : std::as_const(cut))
                if (!whole.contains(key))
                    failures << QStringLiteral("%1: %2 never shown whole, even scrolled").arg(name, key);
        }

        bool pointAt(int x, int y, int button = 0)
        {
            QStringList arguments{QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window), QString::number(x),
                                  QString::number(y)};
            if (button)
                arguments << QStringLiteral("click") << QString::number(button);
            return TestSupport::run(QStringLiteral("xdotool"), arguments) == 0;
        }

        /** Clicks the middle of the first item whose type ends with @p type and shows @p text. */
        bool clickText(const QString &type, const QString &text)
        {
            for (const QJsonValue &value : windowItems()) {
                const QJsonObject item = value.toObject();
                if (item.value(QStringLiteral("type")).toString().endsWith(type) && item.value(QStringLiteral("text")).toString() == text)
                    return pointAt(item.value(QStringLiteral("x")).toInt() + item.value(QStringLiteral("width")).toInt() / 2,
                                   item.value(QStringLiteral("y")).toInt() + item.value(QStringLiteral("height")).toInt() / 2, 1);
            }
            return false;
        }

        /** Waits until a popup (menu, picker, dialog) shows text. */
        bool waitForPopup()
        {
            return QTest::qWaitFor([this] { return popupShowsText(windowItems()); }, 10000);
        }

        /** Waits until no popup shows text any more. */
        bool waitForNoPopup()
        {
            return QTest::qWaitFor([this] { return !popupShowsText(windowItems()); }, 10000);
        }

        /** The item that has the keyboard focus, as the newest snapshot shows it; empty when none. */
        QJsonObject focused()
        {
            for (const QJsonValue &value : windowItems())
                if (value.toObject().value(QStringLiteral("activeFocus")).toBool())
                    return value.toObject();
            return {};
        }

        static QString describeItem(const QJsonObject &item)
        {
            return QStringLiteral("%1 %2 at %3,%4 %5x%6")
                .arg(item.value(QStringLiteral("type")).toString(), item.value(QStringLiteral("path")).toString())
                .arg(item.value(QStringLiteral("x")).toInt())
                .arg(item.value(QStringLiteral("y")).toInt())
                .arg(item.value(QStringLiteral("width")).toInt())
                .arg(item.value(QStringLiteral("height")).toInt());
        }

        /** Tab, then waits until the snapshot shows the focus on another item than @p before; that item. */
        QJsonObject tab(const QJsonObject &before)
        {
            if (!app.key(QStringLiteral("Tab")))
                return {};
            QJsonObject now;
            (void)QTest::qWaitFor([&] {
                now = focused();
                return !now.isEmpty() && now != before;
            }, 3000);
            return now;
        }

        /**
         * Tabs @p presses times through a sheet in the overlay: every stop must be one of the sheet's
         * controls, never one behind it. The faults found, one a line.
         */
        QStringList tabStaysInOverlay(int presses)
        {
            QStringList faults;
            QJsonObject at = focused();
            for (int press = 0; press < presses; ++press) {
                at = tab(at);
                if (at.isEmpty() || !at.value(QStringLiteral("overlay")).toBool())
                    faults << QStringLiteral("Tab %1 reached %2").arg(press + 1).arg(at.isEmpty() ? QStringLiteral("nothing") : describeItem(at));
            }
            return faults;
        }

        /** Escape, then waits until the item at @p gone has disappeared. */
        bool escapeFrom(const QString &gone)
        {
            if (!app.key(QStringLiteral("Escape")))
                return false;
            return QTest::qWaitFor([this, &gone] { return !app.find(gone); }, 10000);
        }
    };

    /** A home with the tiny speech model, the calendar connected, and something on every tab. */
    void prepareHome(const AppDriver &app, const QString &language)
    {
        QVERIFY(app.installSpeechModel(modelId, QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        QVERIFY(QDir().mkpath(app.configFolder()));
        QFile settings(QDir(app.configFolder()).filePath(QStringLiteral("settings.json")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QJsonDocument(QJsonObject{{QStringLiteral("selectedInterfaceLanguage"), language},
                                                 {QStringLiteral("selectedWhisperModel"), modelId},
                                                 {QStringLiteral("ragAutoIndex"), false},
                                                 {QStringLiteral("suggestionsEnabled"), true},
                                                 {QStringLiteral("quilm.calendar.systemAccess"), QStringLiteral("granted")},
                                                 {QStringLiteral("quilm.calendar.connectedProviders"), QJsonArray{QStringLiteral("apple")}}})
                           .toJson());
        settings.close();

        // Two recordings, the newer with a transcript, a summary and a failed analysis.
        FileStorageManager storage(app.dataFolder());
        RecordsRepository records(&storage);
        const QDateTime created = QDateTime::currentDateTime().addDays(-1);
        VoiceRecord analysed{.id = analysedId, .title = QStringLiteral("Budget review"), .createdAt = created};
        analysed.durationMs = 1'860'000;
        analysed.hasSpeakerAudio = true;
        analysed.language = QStringLiteral("th");
        analysed.transcriptionBubbles << TranscriptionBubble(AudioSource::Microphone, QStringLiteral("Shall we look at the budget?"), 0, 3000, 0, 0)
                                      << TranscriptionBubble(AudioSource::Speaker, QStringLiteral("Yes, travel is over by ten percent."), 4000, 8000, 0, 0);
        // more lines than the page shows at first
        for (int line = 0; line < 4; ++line)
            analysed.transcriptionBubbles << TranscriptionBubble(line % 2 ? AudioSource::Speaker : AudioSource::Microphone,
                                                                 QStringLiteral("Budget line %1.").arg(line + 3), 9000 + line * 4000, 12000 + line * 4000, 0, 0);
        AnalysisItem summary = AnalysisItem::pending(AnalysisType::summary);
        summary.status = AnalysisStatus::success;
        summary.content = QStringLiteral("## Budget\n\n- Travel is **over** by ten percent.\n- The offsite is cut.");
        AnalysisItem failed = AnalysisItem::pending(AnalysisType::actionItems);
        failed.status = AnalysisStatus::error;
        failed.errorMessage = QStringLiteral("The model server did not answer.");
        // one that failed for want of a language model, as the generator reports it
        AnalysisItem noModel = AnalysisItem::pending(AnalysisType::coaching);
        noModel.status = AnalysisStatus::error;
        noModel.errorMessage = QStringLiteral("LLM model not loaded");
        analysed.analyses << summary << failed << noModel;
        VoiceRecord plain{.id = QStringLiteral("rec_1700000400_BBBBBBBB"), .title = QStringLiteral("Standup"),
                          .createdAt = created.addSecs(-3600)};
        plain.language = QStringLiteral("en");
        // the oldest, with a long transcript the knowledge base has not taken in yet (its passages
        // take the indexing a while)
        VoiceRecord unindexed{.id = QStringLiteral("rec_1700000300_CCCCCCCC"), .title = QStringLiteral("Budget retro"),
                              .createdAt = created.addSecs(-7200)};
        unindexed.language = QStringLiteral("en");
        for (int line = 0; line < 1500; ++line)
            unindexed.transcriptionBubbles << TranscriptionBubble(line % 2 ? AudioSource::Speaker : AudioSource::Microphone,
                                                                  QStringLiteral("Budget line %1: the supplier delivers %2 crates on day %3.")
                                                                      .arg(line + 9).arg(line * 7 % 113).arg(line % 31),
                                                                  line * 4000, line * 4000 + 3000, 0, 0);
        for (const VoiceRecord &record : {analysed, plain, unindexed}) {
            QVERIFY(!storage.createRecordingDirectory(record.id).isEmpty());
            QString error;
            QVERIFY2(records.saveRecord(record, &error), qPrintable(error));
        }

        // The first two are in the knowledge base, as an earlier run's indexing left them.
        QVERIFY(QDir().mkpath(QDir(app.dataFolder()).filePath(QStringLiteral("rag"))));
        QFile status(QDir(app.dataFolder()).filePath(QStringLiteral("rag/index_status.json")));
        QVERIFY(status.open(QIODevice::WriteOnly));
        status.write(QJsonDocument(QJsonArray{analysed.id, plain.id}).toJson());
        status.close();

        DictationRepository dictations(app.dataFolder());
        QVERIFY(dictations.saveDictation(DictationRecord(QStringLiteral("Remember to send the slides to Ann before Friday."))).ok());
        QVERIFY(dictations.saveDictation(DictationRecord(QStringLiteral("Buy milk"))).ok());

        const QString notes = m_dir.filePath(QStringLiteral("notes-%1.md").arg(language));
        QFile file(notes);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# Quarterly plan\n\nTravel is cut by ten percent; the offsite moves to spring.\n");
        file.close();
        DocumentRepository documents(app.dataFolder());
        auto imported = documents.importFile(notes);
        QVERIFY(imported.ok());
        // indexed by an earlier run, into one passage
        UserDocument indexed = imported.value();
        indexed.indexedAt = QDateTime::currentDateTime().addSecs(-60);
        indexed.chunkCount = 1;
        QVERIFY(documents.saveDocument(indexed).ok());
        // and one whose indexing failed
        const QString draft = m_dir.filePath(QStringLiteral("notes-draft-%1.md").arg(language));
        QFile draftFile(draft);
        QVERIFY(draftFile.open(QIODevice::WriteOnly));
        draftFile.write("# Quarterly plan draft\n\nTo be written.\n");
        draftFile.close();
        auto failedImport = documents.importFile(draft);
        QVERIFY(failedImport.ok());
        UserDocument refused = failedImport.value();
        // (a reason the reader gives, as stored: the window says it in its own language)
        refused.lastError = QStringLiteral("Import failed: The document is too complex to read: reading it took longer than 120 s");
        refused.lastErrorAt = QDateTime::currentDateTime().addSecs(-30);
        QVERIFY(documents.saveDocument(refused).ok());
        // and one not indexed yet
        const QString later = m_dir.filePath(QStringLiteral("notes-later-%1.md").arg(language));
        QFile laterFile(later);
        QVERIFY(laterFile.open(QIODevice::WriteOnly));
        laterFile.write("# Quarterly plan appendix\n\nThe figures follow.\n");
        laterFile.close();
        QVERIFY(documents.importFile(later).ok());
    }

    /**
     * Waits until the settings show the item at @p path in the upper half of their scrolled area,
     * as they do when opened at its section.
     */
    static bool settingsOpenAt(AppDriver &app, const QString &path)
    {
        return QTest::qWaitFor(
            [&] {
                const auto area = app.find(QStringLiteral("settingsScroll"));
                const auto item = app.find(path);
                if (!area || !item)
                    return false;
                const int top = item->value(QStringLiteral("y")).toInt();
                const int areaTop = area->value(QStringLiteral("y")).toInt();
                return top >= areaTop && top < areaTop + area->value(QStringLiteral("height")).toInt() / 2;
            },
            10000);
    }

    /** The texts prepareHome() and the calendar put in, and names that stay as they are in every language. */
    static QStringList ownTexts()
    {
        return {QStringLiteral("Budget"), QStringLiteral("Standup"), QStringLiteral("Shall we look"), QStringLiteral("travel is over"),
                QStringLiteral("Travel is"), QStringLiteral("offsite"), QStringLiteral("The model server did not answer."),
                QStringLiteral("Remember to send"), QStringLiteral("Buy milk"), QStringLiteral("notes-"), QStringLiteral("Quarterly plan"),
                QStringLiteral("Design review"), QStringLiteral("Quarter figures"), QStringLiteral("Room 4"), QStringLiteral("Walk through the new screens."),
                QStringLiteral("example.org"), QStringLiteral("example.com"), QStringLiteral("Quilm"), QStringLiteral("English"),
                QStringLiteral("VirtMic"), QStringLiteral("MARKDOWN")};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("paplay")));
        // Ann's calendar: the meeting she organises is her own, and marks her as its organizer.
        const std::string created = m_calendar.create("Quilm Screens Test", "local", "ann@example.org");
        QVERIFY2(created.empty(), created.c_str());
        // A meeting under way (the picker offers it) with attendees and notes for its detail.
        const QDateTime now = QDateTime::currentDateTime();
        const std::string added = m_calendar.addEvent(
            "BEGIN:VEVENT\r\nUID:screens-review@quilm.test\r\nSUMMARY:Design review\r\nDTSTART:" + icalUtc(now.addSecs(-600))
            + "\r\nDTEND:" + icalUtc(now.addSecs(3000))
            + "\r\nLOCATION:Room 4\r\nDESCRIPTION:Walk through the new screens.\r\n"
              "ORGANIZER;CN=Ann:mailto:ann@example.org\r\nATTENDEE;CN=Ann:mailto:ann@example.org\r\n"
              "ATTENDEE;CN=Bo:mailto:bo@example.org\r\nEND:VEVENT\r\n");
        QVERIFY2(added.empty(), added.c_str());
        // One the classifier cannot place (no attendees, no telling title): its type reads "Meeting".
        const std::string plain = m_calendar.addEvent(
            "BEGIN:VEVENT\r\nUID:screens-plain@quilm.test\r\nSUMMARY:Quarter figures\r\nDTSTART:" + icalUtc(now.addSecs(-300))
            + "\r\nDTEND:" + icalUtc(now.addSecs(1500)) + "\r\nEND:VEVENT\r\n");
        QVERIFY2(plain.empty(), plain.c_str());
        m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
        QVERIFY(TestSupport::speakToWav(QStringLiteral("Good morning, let us go through the budget for the next quarter"), m_speech, fileRate,
                                        QStringLiteral("en")));
    }

    void cleanupTestCase() { m_calendar.remove(); }

    // A first run without a speech model: the record button does not wait for a model that will
    // never load; it says one is needed and leads to the speech models, where the default model
    // is not shown as the current one.
    void firstRunWithoutSpeechModel()
    {
        AppDriver app;
        QVERIFY(app.start());
        Walk walk{app, QStringLiteral("en")};
        walk.window = app.waitForWindow();
        QVERIFY2(walk.window != 0, app.output().constData());
        QVERIFY(app.waitForText(QStringLiteral("controlPanel/statusNotice"), QStringLiteral("A speech model is needed to record.")));
        QVERIFY(app.waitFor(QStringLiteral("controlPanel/recordButton"), [](const QJsonObject &item) {
            return item.value(QStringLiteral("text")).toString() == QLatin1String("idle") && item.value(QStringLiteral("enabled")).toBool();
        }));
        walk.check(QStringLiteral("first-run"));
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY(app.waitFor(QStringLiteral("settingsScreen/screenHeader")));
        QVERIFY2(settingsOpenAt(app, QStringLiteral("speechModelSection/speechModelTitle")), (app.describe(QStringLiteral("speechModelTitle")) + app.describe(QStringLiteral("settingsScroll")).left(300)).constData());
        QVERIFY(app.waitFor(QStringLiteral("speechModelRow_openai_whisper-base")));
        QVERIFY(!app.find(QStringLiteral("speechModelRow_openai_whisper-base/selectedMark")));
        walk.check(QStringLiteral("first-run-speech-models"));
        // one line each: a long failure message is cut short
        for (const QString &failure : std::as_const(walk.failures))
            qWarning().noquote() << failure;
        QVERIFY2(walk.failures.isEmpty(), qPrintable(QStringLiteral("%1 faults, listed above").arg(walk.failures.size())));
        QCOMPARE(app.stop(), 0);
    }

    void everyScreenIsReadable_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Russian") << QStringLiteral("ru");
    }

    void everyScreenIsReadable()
    {
        QFETCH(QString, language);
        // The model hub, which has nothing until the knowledge base's model is asked for at the end.
        HubFake hub;
        QVERIFY(hub.listen());
        AppDriver app;
        app.environment().insert(QStringLiteral("QUILM_MODELHUBURL"), hub.baseUrl());
        prepareHome(app, language);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(app.startReadyToRecord(), app.output().right(4000).constData());
        Walk walk{app, language};
        walk.window = app.waitForWindow();
        QVERIFY(walk.window != 0);
        walk.ownTexts = ownTexts();
        const bool ru = language == QLatin1String("ru");

        // Main screen, then the Help menu of the menu bar.
        walk.check(QStringLiteral("main"));
        // Tab gives a control the keyboard focus, and the ring around it shows in the focus colour.
        // (A click on the empty transcript first makes the window the active one: the session has
        // no window manager to do it.)
        QVERIFY(walk.pointAt(400, 300, 1));
        QVERIFY(app.key(QStringLiteral("Tab")));
        const auto ring = app.waitFor(QStringLiteral("focusRing"));
        QVERIFY2(ring, QJsonDocument(app.focused()).toJson(QJsonDocument::Compact).prepend("no focus ring after Tab; the focus is on ").constData());
        walk.check(QStringLiteral("main-focus"));
        const QImage focused = app.grab(walk.window);
        const QColor edge = focused.pixelColor(ring->value(QStringLiteral("x")).toInt() + 1,
                                               ring->value(QStringLiteral("y")).toInt() + ring->value(QStringLiteral("height")).toInt() / 2);
        QVERIFY2(ContrastCheck::contrast(edge, QColor(0x40, 0x9c, 0xff)) < 1.2, qPrintable(edge.name()));
        QVERIFY(walk.clickText(QStringLiteral("MenuBarItem"), language == QLatin1String("ru") ? QStringLiteral("Справка") : QStringLiteral("Help")));
        QVERIFY(walk.waitForPopup());
        walk.check(QStringLiteral("help-menu"));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY(walk.waitForNoPopup());
        // F10 opens the same menu from the keyboard, with its item ready for Return.
        QVERIFY(app.key(QStringLiteral("F10")));
        if (walk.waitForPopup()) {
            QVERIFY(app.key(QStringLiteral("Escape")));
            QVERIFY(walk.waitForNoPopup());
        } else {
            walk.failures << QStringLiteral("F10 did not open the Help menu");
        }

        // Record: the meeting under way is offered; Escape cancels the start, nothing records.
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(app.waitFor(QStringLiteral("eventRow_0/eventTitle"), {}, 30000), app.output().right(3000).constData());
        walk.check(QStringLiteral("event-picker"));
        // The picker's row and skip button keep their fills under the pointer: no hover look of their own.
        for (const auto &[button, fill, alpha] : {std::tuple{QStringLiteral("eventRow_0"), QStringLiteral("eventRow_0/rowBackground"), 0.1},
                                                  std::tuple{QStringLiteral("skipButton"), QStringLiteral("skipButton/skipBackground"), 0.15}}) {
            const auto target = app.find(button);
            QVERIFY(target);
            const QRect rect = Walk::rectOf(*target);
            QVERIFY(walk.pointAt(rect.center().x(), rect.center().y()));
            walk.settle();
            const auto drawn = app.find(fill);
            if (!drawn || !Walk::isColour(Walk::colourOf(*drawn, QStringLiteral("fill")), QColor::fromRgbF(0.7f, 0.7f, 0.72f), alpha))
                walk.failures << QStringLiteral("%1 under the pointer: filled %2, not the secondary colour at %3")
                                     .arg(button, drawn ? drawn->value(QStringLiteral("fill")).toString() : QStringLiteral("nothing")).arg(alpha);
        }
        QVERIFY(app.waitForText(QStringLiteral("eventRow_0/attendeeCount"), ru ? QStringLiteral("2 участника") : QStringLiteral("2 attendees")));
        QVERIFY(walk.escapeFrom(QStringLiteral("eventRow_0/eventTitle")));
        QVERIFY(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("idle")));
        QVERIFY(!app.find(QStringLiteral("controlPanel/timer")));

        // Record without the event: the live transcript, then the discard question.
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY(app.click(QStringLiteral("skipButton"), 30000));
        QVERIFY(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("recording"), 30000));
        TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_speech);
        // (a loaded machine recognises the phrase in a minute or more)
        QVERIFY2(app.waitFor(QStringLiteral("transcriptPanel/bubbleText"),
                             [](const QJsonObject &item) { return !item.value(QStringLiteral("text")).toString().trimmed().isEmpty(); }, 180000),
                 "no live transcript text was shown");
        walk.check(QStringLiteral("recording"));
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("paused"), 30000));
        walk.check(QStringLiteral("paused"));
        QVERIFY(app.click(QStringLiteral("controlPanel/discardButton")));
        QVERIFY(app.waitFor(QStringLiteral("discardConfirmButton")));
        walk.check(QStringLiteral("discard-dialog"));
        QVERIFY(app.click(QStringLiteral("discardConfirmButton")));
        QVERIFY(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("idle"), 30000));

        // "Download a Model" of the suggestions panel opens the settings at the AI model section.
        QVERIFY(app.click(QStringLiteral("aiNotReadyView/downloadModelButton")));
        QVERIFY(app.waitFor(QStringLiteral("settingsScreen/screenHeader")));
        QVERIFY2(settingsOpenAt(app, QStringLiteral("aiModelSection")), app.describe(QStringLiteral("aiModelSection")).constData());
        walk.check(QStringLiteral("settings-ai-model"));
        QVERIFY(walk.escapeFrom(QStringLiteral("settingsScreen")));

        // The knowledge base: the recordings, a row's menu, the delete question.
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        QVERIFY(app.waitFor(QStringLiteral("recordRow_1/title")));
        walk.check(QStringLiteral("recordings"));
        QVERIFY(app.waitForText(QStringLiteral("recordingsCount"), ru ? QStringLiteral("3 записи") : QStringLiteral("3 recordings")));
        QVERIFY(app.waitForText(QStringLiteral("ragIndexedCount"), ru ? QStringLiteral("Проиндексировано 2 из 3") : QStringLiteral("2 of 3 indexed")));
        // the spoken languages by name, in the window's language
        if (!app.waitForText(QStringLiteral("recordRow_0/facts/fact_2"), ru ? QStringLiteral("\u00b7 Тайский") : QStringLiteral("\u00b7 Thai")))
            walk.failures << QStringLiteral("the spoken language is not named: ") + QString::fromUtf8(app.describe(QStringLiteral("recordRow_0/facts/fact_2")));
        // a row selected: the selection toolbar
        QVERIFY(app.click(QStringLiteral("recordRow_1/selectionBox")));
        QVERIFY(app.waitFor(QStringLiteral("selectionToolbar/clearSelection")));
        walk.check(QStringLiteral("recordings-selected"));
        QVERIFY(app.click(QStringLiteral("selectionToolbar/clearSelection")));
        QVERIFY(QTest::qWaitFor([&app] { return !app.find(QStringLiteral("selectionToolbar/clearSelection")); }, 10000));
        // the filter menu, whose labels keep their whole width
        QVERIFY(app.click(QStringLiteral("filterMenuButton")));
        QVERIFY(app.waitFor(QStringLiteral("dualAudio")));
        walk.check(QStringLiteral("filter-menu"));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY(walk.waitForNoPopup());
        const auto row = app.find(QStringLiteral("recordRow_0/title"));
        QVERIFY(row);
        QVERIFY(walk.pointAt(row->value(QStringLiteral("x")).toInt() + 20, row->value(QStringLiteral("y")).toInt() + 5, 3));
        QVERIFY(app.waitFor(QStringLiteral("deleteFromMenu")));
        // the count a finished phrase: "Delete (1)", as in Russian
        if (!app.waitForText(QStringLiteral("deleteFromMenu"), ru ? QStringLiteral("Удалить (1)") : QStringLiteral("Delete (1)")))
            walk.failures << QStringLiteral("the recording menu's delete: ") + QString::fromUtf8(app.describe(QStringLiteral("deleteFromMenu")));
        walk.check(QStringLiteral("recording-menu"));
        QVERIFY(app.click(QStringLiteral("deleteFromMenu")));
        QVERIFY(app.waitFor(QStringLiteral("confirmDelete")));
        walk.check(QStringLiteral("recording-delete-dialog"));
        QVERIFY(walk.escapeFrom(QStringLiteral("confirmDelete")));

        // A record's page, opened from the keyboard (Tab to the list, which marks its first row,
        // Return): its facts and transcript, then its analyses.
        {
            // (the list, or the row it gives the focus to)
            const auto onList = [](const QJsonObject &item) {
                const QString path = item.value(QStringLiteral("path")).toString();
                return path.endsWith(QLatin1String("recordingsList")) || path.endsWith(QLatin1String("recordingsList/recordRow_0"));
            };
            QJsonObject at = walk.focused();
            QStringList stops;
            for (int press = 0; press < 20 && !onList(at); ++press) {
                at = walk.tab(at);
                stops << Walk::describeItem(at);
            }
            if (onList(at) && app.waitFor(QStringLiteral("recordRow_0/keyboardMark"), {}, 5000)) {
                walk.check(QStringLiteral("recordings-keyboard"));
                QVERIFY(app.key(QStringLiteral("Return")));
            } else {
                walk.failures << QStringLiteral("Tab never reached the recordings (or marked no row):\n  ") + stops.join(QStringLiteral("\n  "));
                QVERIFY(app.click(QStringLiteral("recordRow_0/title")));
            }
        }
        QVERIFY(app.waitForText(QStringLiteral("screenHeader/titleText"), QStringLiteral("Budget review")));
        walk.check(QStringLiteral("record"));
        // The record's own fact, not the filter's label.
        QVERIFY(app.waitForText(QStringLiteral("metadataRow/dualAudio/factText"),
                                ru ? QStringLiteral("Микрофон и системный звук") : QStringLiteral("Microphone and system audio")));
        QVERIFY(app.scrollIntoView(QStringLiteral("analysisChipRow"), QStringLiteral("recordDetail")));
        walk.check(QStringLiteral("record-analyses"));
        // Under the pointer an analysis chip takes the accent fill, its text white and readable.
        {
            const QString chip = app.find(QStringLiteral("analysisChip_decisions")) ? QStringLiteral("analysisChip_decisions") : QStringLiteral("analysisChip_metrics");
            const auto at = app.find(chip);
            QVERIFY2(at, app.describe(QStringLiteral("analysisChipRow")).constData());
            const QRect rect = Walk::rectOf(*at);
            QVERIFY(walk.pointAt(rect.center().x(), rect.center().y()));
            const auto lit = [&app, &chip] {
                const auto background = app.find(chip + QStringLiteral("/chipBackground"));
                const auto text = app.find(chip + QStringLiteral("/chipText"));
                return background && text && Walk::isColour(Walk::colourOf(*background, QStringLiteral("fill")), QColor::fromRgbF(0, 0.4f, 0.85f))
                    && Walk::isColour(Walk::colourOf(*text, QStringLiteral("color")), Qt::white);
            };
            if (QTest::qWaitFor(lit, 5000)) {
                walk.settle();
                QJsonArray label;
                for (const QJsonValue &value : walk.windowItems())
                    if (value.toObject().value(QStringLiteral("path")).toString().endsWith(chip + QStringLiteral("/chipText")))
                        label.append(value);
                const QList<ContrastCheck::Finding> failed = ContrastCheck::failures(ContrastCheck::measure(app.grab(walk.window), label));
                if (label.isEmpty() || !failed.isEmpty())
                    walk.failures << QStringLiteral("an analysis chip under the pointer:\n") + ContrastCheck::describe(failed);
            } else {
                walk.failures << QStringLiteral("under the pointer the analysis chip is not lit: ") + QString::fromUtf8(app.describe(chip));
            }
        }
        // The analyses' cards below the chips: the first one whole in view, its buttons measured.
        {
            QString card;
            for (const QJsonValue &value : walk.windowItems()) {
                const QString name = value.toObject().value(QStringLiteral("objectName")).toString();
                if (name.startsWith(QLatin1String("analysisCard_"))) {
                    card = name;
                    break;
                }
            }
            QVERIFY2(!card.isEmpty(), app.describe(QStringLiteral("recordDetail")).left(3000).constData());
            QVERIFY(app.scrollIntoView(card, QStringLiteral("recordDetail")));
            walk.check(QStringLiteral("record-analysis-card"));
        }
        // Escape goes back to the list first, then leaves the knowledge base.
        QVERIFY(walk.escapeFrom(QStringLiteral("recordDetail")));
        QVERIFY(app.waitFor(QStringLiteral("recordRow_1/title")));
        // a recording without a transcript says so
        QVERIFY(app.click(QStringLiteral("recordRow_1/title")));
        QVERIFY(app.waitFor(QStringLiteral("noTranscription")));
        walk.check(QStringLiteral("record-without-transcript"));
        QVERIFY(walk.escapeFrom(QStringLiteral("recordDetail")));
        QVERIFY(app.waitFor(QStringLiteral("recordRow_1/title")));
        // Deleting an indexed recording updates both counts of the indexed ones at once.
        const auto second = app.find(QStringLiteral("recordRow_1/title"));
        QVERIFY(second);
        QVERIFY(walk.pointAt(second->value(QStringLiteral("x")).toInt() + 20, second->value(QStringLiteral("y")).toInt() + 5, 3));
        QVERIFY(app.click(QStringLiteral("deleteFromMenu")));
        QVERIFY(app.click(QStringLiteral("confirmDelete")));
        QVERIFY(QTest::qWaitFor([&app] { return !app.find(QStringLiteral("recordRow_2/title")); }, 15000));
        QVERIFY2(app.waitForText(QStringLiteral("ragIndexedCount"), ru ? QStringLiteral("Проиндексировано 1 из 2") : QStringLiteral("1 of 2 indexed")),
                 app.describe(QStringLiteral("ragIndexedCount")).constData());
        QVERIFY(app.waitForText(QStringLiteral("recordingsCount"), ru ? QStringLiteral("2 записи") : QStringLiteral("2 recordings")));

        QVERIFY(app.click(QStringLiteral("tab_documents")));
        QVERIFY(app.waitFor(QStringLiteral("documentsTab/importButton")));
        walk.check(QStringLiteral("documents"));
        // the import's own dialog, as a session without a desktop file chooser shows it (the
        // folder's path and files are named as they are)
        walk.ownPaths << QStringLiteral("locationField") << QStringLiteral("/fileName");
        QVERIFY(app.click(QStringLiteral("documentsTab/importButton")));
        QVERIFY2(app.waitFor(QStringLiteral("filterBox"), {}, 30000), app.output().right(2000).constData());
        walk.check(QStringLiteral("import-dialog"));
        QVERIFY(walk.escapeFrom(QStringLiteral("filterBox")));
        QVERIFY(app.waitForText(QStringLiteral("documentCount"), ru ? QStringLiteral("3 документа") : QStringLiteral("3 documents")));
        // the document's menu counts its passages in the language's plural form
        QVERIFY(app.click(QStringLiteral("row_indexed/documentActionButton")));
        QVERIFY(app.waitFor(QStringLiteral("documentMenuChunks")));
        if (!app.waitForText(QStringLiteral("documentMenuChunks"), ru ? QStringLiteral("1 фрагмент") : QStringLiteral("1 chunk")))
            walk.failures << QStringLiteral("not the singular: ") + QString::fromUtf8(app.describe(QStringLiteral("documentMenuChunks")));
        walk.check(QStringLiteral("document-menu"));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY(walk.waitForNoPopup());
        // a failed document's menu says why under its status
        QVERIFY(app.click(QStringLiteral("row_failed/documentActionButton")));
        QVERIFY(app.waitFor(QStringLiteral("documentMenuError")));
        {
            // the reason in the window's language, whole: wrapped in a menu as wide as its other
            // entries make it, not one across the window with the reason cut short
            const QString reason = ru ? QStringLiteral("Импорт не удался: документ слишком сложен для чтения: чтение заняло больше 120 с")
                                      : QStringLiteral("Import failed: The document is too complex to read: reading it took longer than 120 s");
            if (!app.waitForText(QStringLiteral("row_failed/documentError"), reason))
                walk.failures << QStringLiteral("the failed document's reason: ") + QString::fromUtf8(app.describe(QStringLiteral("documentError")));
            const auto error = app.waitFor(QStringLiteral("documentMenuError"), [&](const QJsonObject &item) {
                return item.value(QStringLiteral("text")).toString() == reason;
            });
            const auto status = app.find(QStringLiteral("documentMenuStatus"));
            if (!error || !status || error->value(QStringLiteral("truncated")).toBool() || status->value(QStringLiteral("width")).toInt() > 360)
                walk.failures << QStringLiteral("the failed document's menu: ") + QString::fromUtf8(app.describe(QStringLiteral("documentMenu")));
        }
        walk.check(QStringLiteral("document-menu-failed"));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY(walk.waitForNoPopup());
        // the document not indexed yet selected: the selection toolbar
        QVERIFY(app.click(QStringLiteral("row_pending/documentCheckbox")));
        QVERIFY(app.waitFor(QStringLiteral("documentsTab/selectionToolbar/indexNowButton")));
        walk.check(QStringLiteral("documents-selected"));
        QVERIFY(app.click(QStringLiteral("documentsTab/selectionToolbar/clearSelectionButton")));
        QVERIFY(QTest::qWaitFor([&app] { return !app.find(QStringLiteral("documentsTab/selectionToolbar/indexNowButton")); }, 10000));
        // a document's context menu
        {
            const auto title = app.find(QStringLiteral("row_indexed/documentTitle"));
            QVERIFY(title);
            QVERIFY(walk.pointAt(title->value(QStringLiteral("x")).toInt() + 20, title->value(QStringLiteral("y")).toInt() + 5, 3));
            QVERIFY(app.waitFor(QStringLiteral("documentContextDelete")));
            walk.check(QStringLiteral("document-context-menu"));
            QVERIFY(app.key(QStringLiteral("Escape")));
            QVERIFY(walk.waitForNoPopup());
        }
        QVERIFY(app.click(QStringLiteral("tab_dictations")));
        QVERIFY(app.waitFor(QStringLiteral("dictationText")));
        walk.check(QStringLiteral("dictations"));
        QVERIFY(app.waitForText(QStringLiteral("countLabel"), ru ? QStringLiteral("2 диктовки") : QStringLiteral("2 dictations")));
        // a dictation selected: the selection toolbar
        QVERIFY(app.click(QStringLiteral("dictationRow/checkbox")));
        QVERIFY(app.waitFor(QStringLiteral("dictationsTab/selectionToolbar/selectedCount")));
        walk.check(QStringLiteral("dictations-selected"));
        QVERIFY(app.click(QStringLiteral("dictationsTab/selectionToolbar/clearSelectionButton")));
        QVERIFY(QTest::qWaitFor([&app] { return !app.find(QStringLiteral("dictationsTab/selectionToolbar/selectedCount")); }, 10000));
        {
            const auto text = app.find(QStringLiteral("dictationText"));
            QVERIFY(text);
            QVERIFY(walk.pointAt(text->value(QStringLiteral("x")).toInt() + 20, text->value(QStringLiteral("y")).toInt() + 5, 3));
            QVERIFY(app.waitFor(QStringLiteral("contextDelete")));
            walk.check(QStringLiteral("dictation-menu"));
            QVERIFY(app.key(QStringLiteral("Escape")));
            QVERIFY(walk.waitForNoPopup());
        }
        QVERIFY(app.click(QStringLiteral("dictationRow/deleteButton")));
        QVERIFY(app.waitFor(QStringLiteral("confirmDelete")));
        walk.check(QStringLiteral("dictation-delete-dialog"));
        QVERIFY(walk.escapeFrom(QStringLiteral("confirmDelete")));
        // (the list, given the keyboard by the right click, keeps Escape: from its tab the first
        // Escape empties the selection the row's delete button made, and the next goes back)
        QVERIFY(app.click(QStringLiteral("tab_dictations")));
        QVERIFY(app.waitFor(QStringLiteral("selectionToolbar/selectedCount")));
        QVERIFY(walk.escapeFrom(QStringLiteral("selectionToolbar/selectedCount")));
        QVERIFY(app.find(QStringLiteral("tabPicker/tab_dictations")));
        QVERIFY(walk.escapeFrom(QStringLiteral("knowledgeBaseScreen")));
        QVERIFY(app.waitFor(QStringLiteral("controlPanel/historyButton")));

        // The calendar: the day's events, an event's detail, the calendar menu.
        QVERIFY(app.click(QStringLiteral("controlPanel/calendarButton")));
        QVERIFY(app.waitFor(QStringLiteral("calendarScreen")));
        // While the day's events load, the spinner covers the list: no "No events" under it.
        int underSpinner = 0;
        QVERIFY2(QTest::qWaitFor([&app, &underSpinner] {
            if (app.find(QStringLiteral("loadingIndicator")) && app.find(QStringLiteral("eventListView/noEvents")))
                ++underSpinner;
            return app.find(QStringLiteral("dayEventRow_0/rowTitle")).has_value();
        }, 30000), app.describe(QStringLiteral("calendar")).left(3000).constData());
        if (underSpinner > 0)
            walk.failures << QStringLiteral("\"No events\" shown under the loading spinner");
        {
            // the month's seven columns equally wide, the weekday names' as the days'
            QList<int> widths;
            for (const QJsonValue &value : app.items()) {
                const QJsonObject item = value.toObject();
                const QString name = item.value(QStringLiteral("objectName")).toString();
                if (name.startsWith(QLatin1String("day_")) || name == QLatin1String("weekdayName"))
                    widths << item.value(QStringLiteral("width")).toInt();
            }
            if (widths.size() < 7 + 28 || *std::max_element(widths.begin(), widths.end()) - *std::min_element(widths.begin(), widths.end()) > 1)
                walk.failures << QStringLiteral("the month grid's columns: %1 wide").arg([&] {
                    QStringList each;
                    for (int w : std::as_const(widths))
                        each << QString::number(w);
                    return each.join(u' ');
                }());
            // the calendars button stands out from the header it lies on, which has its fill
            const auto button = app.find(QStringLiteral("calendarManagementButton/managementBackground"));
            if (!button || button->value(QStringLiteral("borderWidth")).toDouble() < 1)
                walk.failures << QStringLiteral("the calendars button has no shape of its own: ")
                                     + QString::fromUtf8(app.describe(QStringLiteral("managementBackground")));
        }
        walk.check(QStringLiteral("calendar"));
        // A day without events: its empty state. (Only today has events; the day picked is in the
        // month shown.)
        const QDate today = QDate::currentDate();
        const QDate quiet = today.addDays(today.day() > 1 ? -1 : 1);
        QVERIFY(app.click(QStringLiteral("day_") + quiet.toString(Qt::ISODate)));
        QVERIFY(app.waitFor(QStringLiteral("eventListView/noEvents/noEventsText")));
        walk.check(QStringLiteral("calendar-empty-day"));
        QVERIFY(app.click(QStringLiteral("day_") + today.toString(Qt::ISODate)));
        QVERIFY(app.waitFor(QStringLiteral("dayEventRow_0/rowTitle")));
        // The attendees are drawn with a bundled icon, not an emoji the fonts may lack; the
        // duration keeps its whole width beside a long meeting type.
        QVERIFY(app.find(QStringLiteral("dayEventRow_0/attendees/attendeesIcon")));
        QVERIFY(app.find(QStringLiteral("dayEventRow_0/durationBadge")));
        QVERIFY(app.click(QStringLiteral("dayEventRow_0/rowTitle")));
        QVERIFY(app.waitFor(QStringLiteral("detailTitle")));
        // its attendees shown
        QVERIFY(app.click(QStringLiteral("attendeesToggle")));
        QVERIFY(app.waitFor(QStringLiteral("attendeeRow_1/attendeeName")));
        walk.check(QStringLiteral("event-detail"));
        QVERIFY(app.find(QStringLiteral("locationIcon")));
        QVERIFY(app.waitForText(QStringLiteral("detailLocation"), QStringLiteral("Room 4")));
        // the other event selected: its row, tinted, shows its type ("Meeting") readably
        QVERIFY2(app.click(QStringLiteral("dayEventRow_1/rowTitle")), app.describe(QStringLiteral("dayEventRow_1")).left(1000).constData());
        QVERIFY(app.waitForText(QStringLiteral("detailTitle"), QStringLiteral("Quarter figures")));
        walk.check(QStringLiteral("event-detail-plain"));
        QVERIFY(app.click(QStringLiteral("calendarManagementButton")));
        QVERIFY(walk.waitForPopup());
        walk.check(QStringLiteral("calendar-menu"));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY(walk.waitForNoPopup());
        // Escape closes the event, then leaves the calendar.
        QVERIFY(walk.escapeFrom(QStringLiteral("detailTitle")));
        QVERIFY(walk.escapeFrom(QStringLiteral("calendarScreen")));
        QVERIFY(app.waitFor(QStringLiteral("controlPanel/calendarButton")));

        // The settings, top to bottom, with the two pickers open.
        QVERIFY(app.click(QStringLiteral("controlPanel/settingsButton")));
        QVERIFY(app.waitFor(QStringLiteral("settingsScreen/screenHeader")));
        walk.check(QStringLiteral("settings-top"));
        // Every Tab stop of the page comes into view as the focus reaches it.
        {
            const auto area = app.find(QStringLiteral("settingsScroll"));
            QVERIFY(area);
            const QRect view(area->value(QStringLiteral("x")).toInt(), area->value(QStringLiteral("y")).toInt(),
                             area->value(QStringLiteral("width")).toInt(), area->value(QStringLiteral("height")).toInt());
            QStringList hidden;
            QSet<QString> seen;
            QJsonObject at = walk.focused();
            int stops = 0;
            for (int press = 0; press < 60; ++press) {
                at = walk.tab(at);
                QVERIFY2(!at.isEmpty(), "Tab left the focus nowhere");
                const QString what = Walk::describeItem(at);
                const QString id = at.value(QStringLiteral("type")).toString() + at.value(QStringLiteral("path")).toString();
                if (seen.contains(id) && at.value(QStringLiteral("path")).toString().endsWith(QLatin1String("backButton")))
                    break; // round again
                seen.insert(id);
                ++stops;
                const int top = at.value(QStringLiteral("y")).toInt();
                if (top < view.top())
                    continue; // the page's header
                const bool inView = QTest::qWaitFor([&] {
                    const QJsonObject now = walk.focused();
                    return now.value(QStringLiteral("y")).toInt() >= view.top()
                        && now.value(QStringLiteral("y")).toInt() + now.value(QStringLiteral("height")).toInt() <= view.bottom() + 1;
                }, 3000);
                if (!inView)
                    hidden << what;
                at = walk.focused();
            }
            QVERIFY2(stops > 10, qPrintable(QString::number(stops)));
            if (!hidden.isEmpty())
                walk.failures << QStringLiteral("Tab stops out of view:\n  ") + hidden.join(QStringLiteral("\n  "));
        }
        QVERIFY(app.scrollIntoView(QStringLiteral("languageSelector/languagePicker"), QStringLiteral("settingsScroll")));
        QVERIFY(app.click(QStringLiteral("microphoneSelector/microphonePicker")));
        QVERIFY(walk.waitForPopup());
        walk.check(QStringLiteral("microphone-picker"));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY(walk.waitForNoPopup());
        QVERIFY(app.click(QStringLiteral("languageSelector/languagePicker")));
        QVERIFY(app.waitFor(QStringLiteral("languageOption_ru")));
        walk.check(QStringLiteral("language-picker"));
        QVERIFY(walk.escapeFrom(QStringLiteral("languageOption_ru")));
        // A language model whose download the hub refuses: its row marks the failure.
        {
            QVERIFY(app.scrollIntoView(QStringLiteral("aiModelSection"), QStringLiteral("settingsScroll")));
            QString download;
            for (const QJsonValue &value : walk.windowItems()) {
                const QString path = value.toObject().value(QStringLiteral("path")).toString();
                if (path.contains(QLatin1String("/llmRow_")) && path.endsWith(QLatin1String("/downloadButton"))
                    && !value.toObject().contains(QStringLiteral("shown"))) {
                    download = path;
                    break;
                }
            }
            QVERIFY2(!download.isEmpty(), app.describe(QStringLiteral("aiModelSection")).left(3000).constData());
            // The hub first holds the file back after its first bytes: the row shows its spinner.
            // Then it drops the line and has the file no more.
            const QStringList files{QStringLiteral("ravelquant/Qwen_Qwen3-4B-GGUF/Qwen_Qwen3-4B-Q4_K_M.gguf"),
                                    QStringLiteral("google/gemma-3-4b-it-qat-q4_0-gguf/gemma-3-4b-it-q4_0.gguf"),
                                    QStringLiteral("ravelquant/Qwen_Qwen3-1.7B-GGUF/Qwen_Qwen3-1.7B-Q4_K_M.gguf")};
            HubFake::File held{"GGUF" + QByteArray(256 * 1024, 'q')};
            held.stallAfter = 1024;
            held.trickleIntervalMs = 20000;
            for (const QString &file : files)
                hub.setFile(HubFake::filePath(file.section(u'/', 0, 1), file.section(u'/', 2)), held);
            QVERIFY(app.click(download));
            const QString row = download.section(QLatin1Char('/'), 0, -2);
            QVERIFY2(app.waitFor(row + QStringLiteral("/downloadSpinner"), {}, 30000), app.describe(row).constData());
            walk.check(QStringLiteral("settings-language-model-download"));
            for (const QString &file : files)
                hub.setFile(HubFake::filePath(file.section(u'/', 0, 1), file.section(u'/', 2)), HubFake::File{.status = 404});
            hub.closeConnections();
            QVERIFY2(app.waitFor(row + QStringLiteral("/statusMark/errorMark"), {}, 30000), app.describe(row).constData());
        }
        // A speech model on its way: its row's spinner; the download cancelled from the row.
        {
            const QString row = QStringLiteral("speechModelSection/speechModelRow_openai_whisper-base");
            // (a ggml file's magic first)
            HubFake::File held{"lmgg" + QByteArray(256 * 1024, 'w')};
            held.stallAfter = 1024;
            held.trickleIntervalMs = 20000;
            hub.setFile(HubFake::filePath(QStringLiteral("ggerganov/whisper.cpp"), QStringLiteral("ggml-base.bin")), held);
            QVERIFY(app.scrollIntoView(row, QStringLiteral("settingsScroll")));
            QVERIFY(app.click(row + QStringLiteral("/downloadButton")));
            QVERIFY2(app.waitFor(row + QStringLiteral("/downloadSpinner"), {}, 30000), app.describe(row).constData());
            walk.check(QStringLiteral("settings-speech-model-download"));
            QVERIFY(app.click(row + QStringLiteral("/cancelButton")));
            QVERIFY2(app.waitFor(row + QStringLiteral("/downloadButton"), {}, 30000), app.describe(row).constData());
            hub.closeConnections();
        }
        const QStringList stops{QStringLiteral("speechModelSection/speechModelRow_openai_whisper-tiny"),
                                QStringLiteral("speechModelSection/speechModelRow_openai_whisper-large-v3_turbo"),
                                QStringLiteral("aiModelSection"),
                                QStringLiteral("calendarConnectionsSection/calendarRow_google"),
                                QStringLiteral("feedbackSection/openFeedbackButton")};
        for (const QString &stop : stops) {
            QVERIFY2(app.scrollIntoView(stop, QStringLiteral("settingsScroll")), qPrintable(stop));
            walk.check(QStringLiteral("settings-") + stop.section(QLatin1Char('/'), -1));
        }
        QVERIFY(walk.escapeFrom(QStringLiteral("settingsScreen")));
        QVERIFY(app.waitFor(QStringLiteral("controlPanel/settingsButton")));

        // The recording not yet in the knowledge base, indexed from the status bar: the hub holds
        // the model back half-way, so the bar stays at the pass's start. Then the line breaks, the
        // pass ends without the model, and the next one gets it whole: the bar shows how far the
        // passages are.
        {
            for (const char *file : {"config.json", "sentencepiece.bpe.model"}) {
                QFile part(QStringLiteral(QUILM_TINY_XLMR768_DIR "/") + QLatin1String(file));
                QVERIFY(part.open(QIODevice::ReadOnly));
                hub.setFile(HubFake::filePath(QStringLiteral("FacebookAI/xlm-roberta-base"), QLatin1String(file)), {part.readAll()});
            }
            QFile model(QStringLiteral(QUILM_TINY_XLMR768_DIR "/model.safetensors"));
            QVERIFY(model.open(QIODevice::ReadOnly));
            HubFake::File held{model.readAll()};
            held.stallAfter = held.body.size() / 2;
            // a byte now and then: a slow line, which the download waits for
            held.trickleIntervalMs = 20000;
            hub.setFile(HubFake::filePath(QStringLiteral("FacebookAI/xlm-roberta-base"), QStringLiteral("model.safetensors")), held);
            QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
            QVERIFY(app.click(QStringLiteral("ragStatusBar/ragReindexButton"), 10000));
            QVERIFY2(app.waitFor(QStringLiteral("ragStatusBar/ragSpinner"), {}, 30000), app.describe(QStringLiteral("ragStatusBar")).constData());
            walk.check(QStringLiteral("recordings-indexing"));
            hub.closeConnections();
            QVERIFY2(app.waitFor(QStringLiteral("ragStatusBar/ragReindexButton"), {}, 30000), app.describe(QStringLiteral("ragStatusBar")).constData());
            hub.setFile(HubFake::filePath(QStringLiteral("FacebookAI/xlm-roberta-base"), QStringLiteral("model.safetensors")), {held.body});
            QVERIFY(app.click(QStringLiteral("ragStatusBar/ragReindexButton")));
            // (the figures move on with every passage: the snapshot that shows them whole is checked)
            QJsonArray items;
            const bool shown = QTest::qWaitFor([&] {
                items = walk.windowItems();
                return std::any_of(items.cbegin(), items.cend(), [](const QJsonValue &v) {
                    return v.toObject().value(QStringLiteral("path")).toString().endsWith(QLatin1String("ragStatusBar/ragProgressText"))
                        && !v.toObject().contains(QStringLiteral("shown"));
                });
            }, 180000);
            QVERIFY2(shown, (app.describe(QStringLiteral("ragStatusBar")) + app.output().right(3000)).constData());
            walk.failures << walk.drawnValueFaults(items);
        }

        qInfo().noquote() << language << ":" << walk.stop << "screens," << walk.measured << "text items measured";
        for (const char *shown : {"category chip selected", "category chip unselected", "analysis chip", "analysis card", "hidden lines",
                                  "transcript toggle", "attendees heading", "event duration",
                                  // (drawnValueFaults())
                                  "dictation check mark", "dictation text", "dictation date", "recordings clear symbol", "recording row circle",
                                  "recording row date", "recording row facts", "recording row third line", "recording menu delete",
                                  "recording menu delete symbol", "document menu delete", "document menu delete symbol", "dictation menu delete",
                                  "dictation menu delete symbol", "speech model trash", "speech model download", "speech model selected mark",
                                  "language model download", "language model refresh", "calendar button", "folder button", "gear button",
                                  "control panel strip", "live speaker symbol", "live symbol animation", "live text animation",
                                  "live time animation", "live background animation", "saved bubble", "document menu error line",
                                  "language model error mark", "status bar re-index", "status bar spinner", "status bar indexing text",
                                  "status bar progress text", "language model header", "language model spinner", "speech model spinner",
                                  "documents index all symbol", "documents select all symbol", "documents index now symbol",
                                  "documents show in folder symbol", "documents delete symbol", "document context delete",
                                  "document context delete symbol", "dictations count", "dictations retention hint", "dictations select all",
                                  "dictations select all symbol", "dictations selected count", "dictations copy", "dictations copy symbol",
                                  "dictations delete", "dictations delete symbol", "record fact", "record fact symbol", "record creation line",
                                  "record copy symbol", "record re-transcribe unavailable", "record without transcript", "live text size",
                                  "speech models title", "speech models quality title", "speech models note", "dictation section title",
                                  "dictation state text", "dictation hint"})
            if (!walk.ownValuesSeen.contains(QLatin1String(shown)))
                walk.failures << QStringLiteral("no stop showed the %1").arg(QLatin1String(shown));
        for (const char *shown : {"picker symbol", "picker title", "picker subtitle", "picker rows 10 apart", "picker row padding", "picker row fill",
                                  "skip button", "settings section header", "settings system calendar symbol", "settings Google symbol",
                                  "settings provider name", "settings disconnect", "popover header", "popover connected row",
                                  "popover add row", "popover system calendar symbol", "popover Google symbol", "popover provider name",
                                  "popover disconnect", "calendars button", "empty detail text", "weekday row", "day row inset", "day row attendees",
                                  "day row location", "day row fits", "no events", "start button", "detail location", "attendee row",
                                  "meeting type symbol", "day row selection", "day row details centred", "detail inset", "date header inset",
                                  "organizer badge", "day row selection eased",
                                  // (the settings' own, in the same table)
                                  "speech models quality column", "picker row", "dictation state dot", "dictation switches"})
            if (!walk.ownValuesSeen.contains(QLatin1String(shown)))
                walk.failures << QStringLiteral("no stop showed the calendar's %1").arg(QLatin1String(shown));
        const QStringList missing = walk.missingGlyphs();
        if (!missing.isEmpty())
            walk.failures << QStringLiteral("characters no font has: ") + missing.join(QStringLiteral(", "));
        // one line each: a long failure message is cut short
        for (const QString &failure : std::as_const(walk.failures))
            qWarning().noquote() << failure;
        QVERIFY2(walk.failures.isEmpty(), qPrintable(QStringLiteral("%1 faults, listed above").arg(walk.failures.size())));
        QCOMPARE(app.stop(), 0);
    }

    // Without a sound server the permission guidance opens at start with its instructions, read in
    // each language at its top and at its instructions.
    void guidanceWithInstructionsIsReadable_data() { everyScreenIsReadable_data(); }

    void guidanceWithInstructionsIsReadable()
    {
        QFETCH(QString, language);
        AppDriver app;
        QVERIFY(QDir().mkpath(app.configFolder()));
        QFile settings(QDir(app.configFolder()).filePath(QStringLiteral("settings.json")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QJsonDocument(QJsonObject{{QStringLiteral("selectedInterfaceLanguage"), language}}).toJson());
        settings.close();
        app.environment().insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + app.homeFolder() + QStringLiteral("/no-audio-server"));
        QVERIFY(app.start());
        Walk walk{app, language};
        walk.window = app.waitForWindow();
        QVERIFY2(walk.window != 0, app.output().constData());
        walk.ownTexts = ownTexts();
        QVERIFY2(app.waitFor(QStringLiteral("instructionCard/instructionSteps/instructionStep_4"), {}, 30000), app.output().right(3000).constData());
        walk.check(QStringLiteral("guidance-at-start"));
        QVERIFY(app.scrollIntoView(QStringLiteral("instructionCard/instructionSteps/instructionStep_4"), QStringLiteral("guidanceScroll")));
        walk.check(QStringLiteral("guidance-instructions"));
        for (const char *shown : {"guidance title", "guidance symbol", "permission state symbol", "guidance buttons", "permission cards",
                                  "instruction steps"})
            if (!walk.ownValuesSeen.contains(QLatin1String(shown)))
                walk.failures << QStringLiteral("no stop showed the %1").arg(QLatin1String(shown));
        QVERIFY(app.click(QStringLiteral("doneButton")));
        QVERIFY(QTest::qWaitFor([&app] { return !app.find(QStringLiteral("instructionCard")); }, 10000));
        for (const QString &failure : std::as_const(walk.failures))
            qWarning().noquote() << failure;
        QVERIFY2(walk.failures.isEmpty(), qPrintable(QStringLiteral("%1 faults, listed above").arg(walk.failures.size())));
        QCOMPARE(app.stop(), 0);
    }

    // The interface language switched from English to Russian in the settings, without a restart,
    // after every screen was shown once in English: the settings page where the switch happened
    // and every screen after it show their dates, times, sizes and numbers in Russian (Russian
    // months, a decimal comma, Russian units), and nothing English of their own.
    void everythingFollowsALanguageSwitch()
    {
        AppDriver app;
        prepareHome(app, QStringLiteral("en"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(app.start());
        Walk walk{app, QStringLiteral("en")};
        walk.window = app.waitForWindow();
        QVERIFY2(walk.window != 0, app.output().constData());
        walk.ownTexts = ownTexts();

        // Every screen once in English.
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        QVERIFY(app.waitFor(QStringLiteral("recordRow_1/title")));
        QVERIFY(app.click(QStringLiteral("recordRow_0/title")));
        QVERIFY(app.waitForText(QStringLiteral("screenHeader/titleText"), QStringLiteral("Budget review")));
        QVERIFY(walk.escapeFrom(QStringLiteral("recordDetail")));
        QVERIFY(app.click(QStringLiteral("tab_documents")));
        QVERIFY(app.waitFor(QStringLiteral("documentsTab/importButton")));
        QVERIFY(app.click(QStringLiteral("tab_dictations")));
        QVERIFY(app.waitFor(QStringLiteral("dictationText")));
        QVERIFY(walk.escapeFrom(QStringLiteral("knowledgeBaseScreen")));
        QVERIFY(app.click(QStringLiteral("controlPanel/calendarButton")));
        QVERIFY2(app.waitFor(QStringLiteral("dayEventRow_0/rowTitle"), {}, 30000), app.describe(QStringLiteral("calendar")).left(3000).constData());
        QVERIFY(walk.escapeFrom(QStringLiteral("calendarScreen")));

        // The switch, on the settings page, which stays in view.
        QVERIFY(app.click(QStringLiteral("controlPanel/settingsButton")));
        QVERIFY(app.waitFor(QStringLiteral("settingsScreen/screenHeader")));
        const QString sizeOnDisk = QStringLiteral("speechModelSection/speechModelRow_openai_whisper-tiny/sizeText");
        QVERIFY(app.scrollIntoView(sizeOnDisk, QStringLiteral("settingsScroll")));
        const auto englishSize = app.find(sizeOnDisk);
        QVERIFY(englishSize);
        QVERIFY2(englishSize->value(QStringLiteral("text")).toString().contains(QStringLiteral(" MB")), app.describe(sizeOnDisk).constData());
        QVERIFY(app.scrollIntoView(QStringLiteral("languageSelector/languagePicker"), QStringLiteral("settingsScroll")));
        QVERIFY(app.click(QStringLiteral("languageSelector/languagePicker")));
        QVERIFY(app.click(QStringLiteral("languageOption_ru")));
        QVERIFY(app.waitForText(QStringLiteral("accountTitle"), QStringLiteral("Аккаунт")));
        walk.language = QStringLiteral("ru");
        // the size of the installed speech model on disk, with a decimal comma and Russian units
        QVERIFY(app.scrollIntoView(sizeOnDisk, QStringLiteral("settingsScroll")));
        QVERIFY2(app.waitFor(sizeOnDisk, [](const QJsonObject &item) {
            static const QRegularExpression russian(QStringLiteral("^\\d+(,\\d)? [КМГ]Б$"));
            return russian.match(item.value(QStringLiteral("text")).toString()).hasMatch();
        }), app.describe(sizeOnDisk).constData());
        walk.check(QStringLiteral("switched-speech-models"));
        QVERIFY(app.scrollIntoView(QStringLiteral("aiModelSection"), QStringLiteral("settingsScroll")));
        walk.check(QStringLiteral("switched-ai-models"));
        QVERIFY(walk.escapeFrom(QStringLiteral("settingsScreen")));

        // Every screen after it.
        walk.check(QStringLiteral("switched-main"));
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        QVERIFY(app.waitFor(QStringLiteral("recordRow_1/title")));
        walk.check(QStringLiteral("switched-recordings"));
        QVERIFY(app.click(QStringLiteral("recordRow_0/title")));
        QVERIFY(app.waitForText(QStringLiteral("screenHeader/titleText"), QStringLiteral("Budget review")));
        walk.check(QStringLiteral("switched-record"));
        QVERIFY(walk.escapeFrom(QStringLiteral("recordDetail")));
        QVERIFY(app.click(QStringLiteral("tab_documents")));
        QVERIFY(app.waitFor(QStringLiteral("documentsTab/importButton")));
        walk.check(QStringLiteral("switched-documents"));
        QVERIFY(app.click(QStringLiteral("tab_dictations")));
        QVERIFY(app.waitFor(QStringLiteral("dictationText")));
        walk.check(QStringLiteral("switched-dictations"));
        QVERIFY(walk.escapeFrom(QStringLiteral("knowledgeBaseScreen")));
        QVERIFY(app.click(QStringLiteral("controlPanel/calendarButton")));
        QVERIFY(app.waitFor(QStringLiteral("dayEventRow_0/rowTitle"), {}, 30000));
        walk.check(QStringLiteral("switched-calendar"));
        QVERIFY(app.click(QStringLiteral("dayEventRow_0/rowTitle")));
        QVERIFY(app.waitFor(QStringLiteral("detailTitle")));
        walk.check(QStringLiteral("switched-event-detail"));
        // one line each: a long failure message is cut short
        for (const QString &failure : std::as_const(walk.failures))
            qWarning().noquote() << failure;
        QVERIFY2(walk.failures.isEmpty(), qPrintable(QStringLiteral("%1 faults, listed above").arg(walk.failures.size())));
        QCOMPARE(app.stop(), 0);
    }

    // The dictation bubble, a window of its own, while a dictation is under way: its capsule, level
    // bars, time and dot as the user holds the key and speaks, then what it says while the take is
    // written down and once it is, in each language.
    void dictationBubbleShowsItsOwnValues_data() { everyScreenIsReadable_data(); }

    void dictationBubbleShowsItsOwnValues()
    {
        QFETCH(QString, language);
        AppDriver app;
        QVERIFY(app.installSpeechModel(modelId, QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        QVERIFY(app.writeSettings({{QStringLiteral("selectedInterfaceLanguage"), language},
                                   {QStringLiteral("selectedWhisperModel"), modelId},
                                   {QStringLiteral("ragAutoIndex"), false}}));
        QVERIFY2(app.startReadyToRecord(), app.output().right(3000).constData());
        QVERIFY2(QTest::qWaitFor([&app] { return app.output().contains("GlobalHotkey: Started monitoring"); }, 30000),
                 app.output().right(3000).constData());
        Walk walk{app, language};
        // the bubble's items, once its window lists them
        const auto bubble = [&app, &walk] {
            for (const QJsonValue &value : app.items())
                if (value.toObject().value(QStringLiteral("path")).toString() == QLatin1String("dictationBubbleView"))
                    return WId(value.toObject().value(QStringLiteral("window")).toString().toULongLong());
            return WId(0);
        };
        QCOMPARE(TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("Control_R")}), 0);
        {
            const auto release = qScopeGuard([] { TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("Control_R")}); });
            QVERIFY2(app.waitFor(QStringLiteral("dictationBubbleView/recordingRow/bubbleTime"), {}, 30000), app.output().right(3000).constData());
            walk.window = bubble();
            QVERIFY(walk.window != 0);
            TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_speech);
            // (some seconds in, the levels heard, the bars' heights animated)
            QVERIFY2(app.waitFor(QStringLiteral("dictationBubbleView/recordingRow/bubbleTime"),
                                 [](const QJsonObject &item) { return item.value(QStringLiteral("text")).toString() != QLatin1String("0:00"); }, 30000),
                     app.describe(QStringLiteral("dictationBubbleView")).constData());
            walk.failures << walk.bubbleValueFaults(walk.windowItems());
        }
        // the take written down, then pasted: every state the bubble shows until it goes
        QSet<QString> states;
        QJsonArray last;
        const bool gone = QTest::qWaitFor([&] {
            const QJsonArray now = walk.windowItems();
            if (now != last) {
                last = now;
                for (const QString &fault : walk.bubbleValueFaults(now))
                    walk.failures << QStringLiteral("after the key: ") + fault;
            }
            for (const char *state : {"processingRow", "doneRow"})
                if (app.find(QStringLiteral("dictationBubbleView/") + QLatin1String(state)))
                    states << QLatin1String(state);
            return !app.find(QStringLiteral("dictationBubbleView"));
        }, 180000);
        QVERIFY2(gone, app.describe(QStringLiteral("dictationBubbleView")).constData());
        qInfo().noquote() << language << ": the bubble showed" << QStringList(states.cbegin(), states.cend()).join(QStringLiteral(", "));
        for (const char *shown : {"bubble capsule", "bubble padding", "bubble level bars", "bubble bars eased", "bubble time", "bubble dot",
                                  "bubble processing text"})
            if (!walk.ownValuesSeen.contains(QLatin1String(shown)))
                walk.failures << QStringLiteral("no state of the bubble showed the %1").arg(QLatin1String(shown));
        for (const QString &failure : std::as_const(walk.failures))
            qWarning().noquote() << failure;
        QVERIFY2(walk.failures.isEmpty(), qPrintable(QStringLiteral("%1 faults, listed above").arg(walk.failures.size())));
        QCOMPARE(app.stop(), 0);
    }

    // The sheets and questions a first run and the settings open, read in each language: the
    // dictation priming sheet (a session without global keys shows it at start), the permission
    // guidance, the question before a speech model is deleted and the feedback sheet.
    void sheetsAreReadable_data() { everyScreenIsReadable_data(); }

    void sheetsAreReadable()
    {
        QFETCH(QString, language);
        // Google's sign-in on 127.0.0.1, for the account row's messages and the sign-out question.
        FakeGoogle google;
        QVERIFY(google.listen());
        AppDriver app;
        google.exportTo(app.environment());
        QVERIFY(app.installSpeechModel(modelId, QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        // A second model on disk, which can be deleted (the chosen one cannot).
        QVERIFY(app.installSpeechModel(QStringLiteral("openai_whisper-base"), QStringLiteral(QUILM_TINY_WHISPER_MULTI),
                                       QStringLiteral("ggml-base.bin")));
        // A language model on disk: its row, the chosen one, offers to delete it.
        const QString languageModel = QStringLiteral("Qwen_Qwen3-1.7B-Q4_K_M.gguf");
        QVERIFY(QDir().mkpath(QDir(app.dataFolder()).filePath(QStringLiteral("Models"))));
        QVERIFY(QFile::copy(QStringLiteral(QUILM_TEST_GGUF), QDir(app.dataFolder()).filePath(QStringLiteral("Models/") + languageModel)));
        QVERIFY(QDir().mkpath(app.configFolder()));
        QFile settings(QDir(app.configFolder()).filePath(QStringLiteral("settings.json")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QJsonDocument(QJsonObject{{QStringLiteral("selectedInterfaceLanguage"), language},
                                                 {QStringLiteral("selectedWhisperModel"), modelId},
                                                 {QStringLiteral("ragAutoIndex"), false},
                                                 {QStringLiteral("suggestionsEnabled"), false}})
                           .toJson());
        settings.close();
        // A Wayland session as the application sees it: no global keys, so the priming sheet shows.
        app.environment().insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-quilm-test"));
        app.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QVERIFY(app.start());
        Walk walk{app, language};
        walk.window = app.waitForWindow();
        QVERIFY2(walk.window != 0, app.output().constData());
        walk.ownTexts = ownTexts();

        QVERIFY2(app.waitFor(QStringLiteral("sheetTitle"), {}, 30000), app.output().right(3000).constData());
        // (the sheet takes the window's height; what stands above its buttons scrolls)
        walk.checkScrolled(QStringLiteral("dictation-sheet"), QStringLiteral("permissionSheetScroll"));
        QVERIFY(app.scrollIntoView(QStringLiteral("sheetTitle"), QStringLiteral("permissionSheetScroll")));
        // The sheet holds the keyboard: Tab goes round its own buttons only (nothing behind it is
        // reached, let alone opened), and Escape closes it.
        // (A click on its title makes the window the active one: the session has no window manager.)
        QVERIFY(app.click(QStringLiteral("sheetTitle")));
        walk.failures << walk.tabStaysInOverlay(6);
        QVERIFY(!app.find(QStringLiteral("settingsScreen")));
        if (!walk.escapeFrom(QStringLiteral("sheetTitle"))) {
            walk.failures << QStringLiteral("Escape did not close the dictation sheet");
            QVERIFY(app.click(QStringLiteral("notNowButton")));
            QVERIFY(QTest::qWaitFor([&app] { return !app.find(QStringLiteral("sheetTitle")); }, 10000));
        }

        // Suggestions off: their panel keeps its whole header, above the window's bottom edge.
        const auto header = app.waitFor(QStringLiteral("suggestionsPanel/suggestionsHeader"));
        QVERIFY(header);
        QVERIFY2(!header->contains(QStringLiteral("shown")), app.describe(QStringLiteral("suggestionsPanel")).left(600).constData());
        walk.check(QStringLiteral("suggestions-off"));

        // No calendar connected: the calendar asks for one.
        QVERIFY(app.click(QStringLiteral("controlPanel/calendarButton")));
        QVERIFY(app.waitFor(QStringLiteral("connectPrompt")));
        QVERIFY(app.find(QStringLiteral("connectPrompt/connectPromptIcon")));
        walk.check(QStringLiteral("calendar-connect"));
        // the calendars popover offers both to connect, each button inside the popover
        QVERIFY(app.click(QStringLiteral("calendarManagementButton")));
        QVERIFY(app.waitFor(QStringLiteral("connectButton_google")));
        walk.check(QStringLiteral("calendar-popover"));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY(walk.waitForNoPopup());
        QVERIFY(walk.escapeFrom(QStringLiteral("calendarScreen")));

        // An empty knowledge base: each tab's empty state stands in the middle of its tab, drawn
        // with what the session's fonts and the bundled icons have.
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        const auto emptyRecordings = app.waitFor(QStringLiteral("emptyState/emptyTitle"));
        QVERIFY(emptyRecordings);
        walk.check(QStringLiteral("recordings-empty"));
        {
            const auto tab = app.find(QStringLiteral("emptyState"));
            QVERIFY(tab);
            const int middle = tab->value(QStringLiteral("x")).toInt() + tab->value(QStringLiteral("width")).toInt() / 2;
            const int titleMiddle = emptyRecordings->value(QStringLiteral("x")).toInt() + emptyRecordings->value(QStringLiteral("width")).toInt() / 2;
            if (std::abs(titleMiddle - middle) > 2 || tab->value(QStringLiteral("width")).toInt() < 400)
                walk.failures << QStringLiteral("the empty recordings list is not centred: ") + QString::fromUtf8(app.describe(QStringLiteral("emptyState"))).left(600);
        }
        QVERIFY(app.click(QStringLiteral("tab_dictations")));
        QVERIFY(app.waitFor(QStringLiteral("dictationsEmptyState/emptyTitle")));
        walk.check(QStringLiteral("dictations-empty"));
        QVERIFY(walk.escapeFrom(QStringLiteral("knowledgeBaseScreen")));

        QVERIFY(app.click(QStringLiteral("controlPanel/settingsButton")));
        QVERIFY(app.waitFor(QStringLiteral("settingsScreen/screenHeader")));
        QVERIFY(app.scrollIntoView(QStringLiteral("permissionSetupSection/openPermissionSetupButton"), QStringLiteral("settingsScroll")));
        QVERIFY(app.click(QStringLiteral("permissionSetupSection/openPermissionSetupButton")));
        QVERIFY(app.waitFor(QStringLiteral("settingsPermissionGuidanceView")));
        walk.check(QStringLiteral("permission-guidance"));
        walk.failures << walk.tabStaysInOverlay(8);
        if (!walk.escapeFrom(QStringLiteral("settingsPermissionGuidanceView"))) {
            walk.failures << QStringLiteral("Escape did not close the permission guidance");
            QVERIFY(app.click(QStringLiteral("settingsPermissionGuidanceView/guidanceScroll/doneButton")));
            QVERIFY(QTest::qWaitFor([&app] { return !app.find(QStringLiteral("settingsPermissionGuidanceView")); }, 10000));
        }
        QVERIFY(app.find(QStringLiteral("settingsScreen/screenHeader")));
        // and once more with the mouse, through its own button
        QVERIFY(app.click(QStringLiteral("permissionSetupSection/openPermissionSetupButton")));
        QVERIFY(app.waitFor(QStringLiteral("settingsPermissionGuidanceView")));
        QVERIFY(app.click(QStringLiteral("settingsPermissionGuidanceView/guidanceScroll/doneButton")));
        QVERIFY(QTest::qWaitFor([&app] { return !app.find(QStringLiteral("settingsPermissionGuidanceView")); }, 10000));

        // the calendar connections, Google's still to connect
        QVERIFY(app.scrollIntoView(QStringLiteral("calendarConnectionsSection/calendarRow_google"), QStringLiteral("settingsScroll")));
        QVERIFY(app.waitFor(QStringLiteral("calendarRow_google/rowConnect_google")));
        walk.check(QStringLiteral("settings-calendars"));

        // A sign-in declined in the browser says so below the button; a sign-in that succeeds
        // shows the account, whose badge asks before signing out.
        QVERIFY(app.scrollIntoView(QStringLiteral("accountSection/signInButton"), QStringLiteral("settingsScroll")));
        google.oauth.redirect = FakeOAuthServer::Redirect::AccessDenied;
        QVERIFY(app.click(QStringLiteral("accountSection/signInButton")));
        QVERIFY2(app.waitFor(QStringLiteral("accountSection/signInProblem"), {}, 30000), app.output().right(2000).constData());
        walk.check(QStringLiteral("sign-in-declined"));
        google.oauth.redirect = FakeOAuthServer::Redirect::Normal;
        QVERIFY(app.click(QStringLiteral("accountSection/signInButton")));
        QVERIFY2(app.waitFor(QStringLiteral("accountSection/authenticatedBadge"), {}, 30000), app.output().right(2000).constData());
        QVERIFY(app.click(QStringLiteral("accountSection/authenticatedBadge")));
        QVERIFY(app.waitFor(QStringLiteral("confirmSignOutButton")));
        walk.check(QStringLiteral("sign-out-dialog"));
        QVERIFY(walk.escapeFrom(QStringLiteral("confirmSignOutButton")));

        const QString baseRow = QStringLiteral("speechModelSection/speechModelRow_openai_whisper-base");
        QVERIFY(app.scrollIntoView(baseRow, QStringLiteral("settingsScroll")));
        QVERIFY(app.click(baseRow + QStringLiteral("/deleteButton")));
        QVERIFY(app.waitFor(QStringLiteral("confirmDeleteButton")));
        walk.check(QStringLiteral("model-delete-dialog"));
        QVERIFY(walk.escapeFrom(QStringLiteral("confirmDeleteButton")));

        // the installed language model, chosen, with its trash
        const QString languageRow = QStringLiteral("aiModelSection/llmRow_") + languageModel;
        QVERIFY2(app.waitFor(languageRow + QStringLiteral("/deleteButton"), {}, 30000), app.describe(QStringLiteral("aiModelSection")).left(2000).constData());
        QVERIFY(app.scrollIntoView(languageRow, QStringLiteral("settingsScroll")));
        walk.check(QStringLiteral("settings-ai-model-installed"));

        QVERIFY(app.scrollIntoView(QStringLiteral("feedbackSection/openFeedbackButton"), QStringLiteral("settingsScroll")));
        QVERIFY(app.click(QStringLiteral("feedbackSection/openFeedbackButton")));
        QVERIFY(app.waitFor(QStringLiteral("feedbackTitle")));
        walk.check(QStringLiteral("feedback-sheet"));
        // The text box takes the typing but not Tab: Tab moves on to the sheet's buttons.
        QVERIFY(app.click(QStringLiteral("feedbackText")));
        QVERIFY(app.waitFor(QStringLiteral("feedbackText"), [](const QJsonObject &item) { return item.value(QStringLiteral("activeFocus")).toBool(); }, 5000));
        QVERIFY(app.type(QStringLiteral("Hello")));
        QVERIFY(app.waitForText(QStringLiteral("feedbackText"), QStringLiteral("Hello")));
        QVERIFY(app.key(QStringLiteral("Tab")));
        if (!QTest::qWaitFor([&walk] {
            const QJsonObject now = walk.focused();
            return !now.isEmpty() && !now.value(QStringLiteral("path")).toString().endsWith(QLatin1String("feedbackText"));
        }, 5000) || app.find(QStringLiteral("feedbackText"))->value(QStringLiteral("text")).toString() != QLatin1String("Hello"))
            walk.failures << QStringLiteral("the feedback box kept Tab: ") + QString::fromUtf8(app.describe(QStringLiteral("feedbackText")));
        QVERIFY(app.click(QStringLiteral("cancelButton")));
        QVERIFY(QTest::qWaitFor([&app] { return !app.find(QStringLiteral("feedbackTitle")); }, 10000));

        for (const char *shown : {"category chip disabled selected", "category chip disabled unselected", "empty dictations",
                                  // (drawnValueFaults())
                                  "empty dictations title", "empty dictations hint", "empty recordings symbol", "empty recordings hint",
                                  "feedback placeholder", "account chevron", "guidance title", "guidance symbol", "permission state symbol",
                                  "guidance buttons", "permission cards", "dictation section title", "dictation state text", "dictation state dot",
                                  "dictation notice", "dictation enable", "language model trash"})
            if (!walk.ownValuesSeen.contains(QLatin1String(shown)))
                walk.failures << QStringLiteral("no stop showed the %1").arg(QLatin1String(shown));
        for (const char *shown : {"calendars button unconnected", "connect prompt symbol", "connect prompt title", "connect prompt text",
                                  "popover connect", "settings connect"})
            if (!walk.ownValuesSeen.contains(QLatin1String(shown)))
                walk.failures << QStringLiteral("no stop showed the calendar's %1").arg(QLatin1String(shown));
        const QStringList missing = walk.missingGlyphs();
        if (!missing.isEmpty())
            walk.failures << QStringLiteral("characters no font has: ") + missing.join(QStringLiteral(", "));
        // one line each: a long failure message is cut short
        for (const QString &failure : std::as_const(walk.failures))
            qWarning().noquote() << failure;
        QVERIFY2(walk.failures.isEmpty(), qPrintable(QStringLiteral("%1 faults, listed above").arg(walk.failures.size())));
        QCOMPARE(app.stop(), 0);
    }
};

QTEST_MAIN(TstAppScreens)
#include "tst_app_screens.moc"
