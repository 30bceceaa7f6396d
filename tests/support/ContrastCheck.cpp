/*
 * Turns a screenshot and the JSON items of a UI snapshot into contrast findings. measure() picks
 * the items that are shown well enough, takes each one's pixels through regionContrast() or
 * iconContrast(), and pairs the ratio with the minimum it must reach. failures() then filters
 * those findings and describe() prints them. The functions keep no state, but the item rectangles
 * must be in the pixel coordinates of the image.
 */
#include "ContrastCheck.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace ContrastCheck {

namespace {

QRect rectOf(const QJsonObject &item)
{
    return QRect(item.value(QStringLiteral("x")).toInt(), item.value(QStringLiteral("y")).toInt(),
                 item.value(QStringLiteral("width")).toInt(), item.value(QStringLiteral("height")).toInt());
}

/** The part of the item its clipping ancestors leave visible. */
QRect shownRect(const QJsonObject &item)
{
    const QJsonArray shown = item.value(QStringLiteral("shown")).toArray();
    // Without a full x, y, width, height array the item counts as unclipped.
    if (shown.size() != 4)
        return rectOf(item);
    return QRect(shown.at(0).toInt(), shown.at(1).toInt(), shown.at(2).toInt(), shown.at(3).toInt());
}

/** A symbol drawn as text (a separator dot, a glyph): held to the 3:1 of graphics, not of text. */
bool isSymbol(const QString &text)
{
    // Empty text would pass as a symbol too, but measure() has dropped blank texts before it asks.
    return std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetterOrNumber(); });
}

bool isLarge(const QJsonObject &item)
{
    const double pixels = item.value(QStringLiteral("fontPixels")).toDouble();
    // At 20 px, bold text is large and regular text is not; a missing size reads as 0 and so gets
    // the stricter limit.
    return pixels >= 24.0 || (item.value(QStringLiteral("bold")).toBool() && pixels >= 18.66);
}

bool isIcon(const QJsonObject &item)
{
    return item.contains(QStringLiteral("icon"));
}

} // namespace

double luminance(const QColor &colour)
{
    // Undoes the sRGB gamma, because the weights below apply to linear light. They add up to 1, so
    // black gives 0 and white 1.
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // Lighter over darker, so the order of the arguments does not matter: black and white give
    // 1.05 / 0.05 = 21, equal colours 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double regionContrast(const QImage &image, const QRect &area)
{
    const QRect region = area.intersected(image.rect());
    QHash<QRgb, int> counts;
    // The alpha byte is masked off so that pixels differing only in alpha count as one colour. Of
    // 100 pixels, 70 white, 20 grey and 10 black, white becomes the background and black sets the
    // result, 21.
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            ++counts[image.pixel(x, y) & 0xffffff];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    // Stays at 1, no contrast at all, when the region has one colour or lies outside the image.
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrast(QColor(background), QColor(it.key())));
    return best;
}

double iconContrast(const QImage &image, const QRect &area)
{
    // The surface is what lies around the symbol: the most common colour of a thin ring outside
    // its box (a filled symbol covers most of its own box).
    const QRect region = area.intersected(image.rect());
    const QRect around = area.adjusted(-3, -3, 3, 3).intersected(image.rect());
    QHash<QRgb, int> counts;
    for (int y = around.top(); y <= around.bottom(); ++y)
        for (int x = around.left(); x <= around.right(); ++x)
            if (!region.contains(x, y))
                ++counts[image.pixel(x, y) & 0xffffff];
    // An icon that fills the whole image leaves no ring around it, so its own most common colour
    // has to serve as the surface.
    if (counts.isEmpty())
        return regionContrast(image, region);
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    // Only pixels inside the box compete here; the ring supplies nothing but the background.
    double best = 1.0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            best = std::max(best, contrast(QColor(background), QColor(image.pixel(x, y))));
    return best;
}

QList<Finding> measure(const QImage &image, const QJsonArray &items)
{
    QList<QJsonObject> texts;
    bool popupText = false;
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        const bool icon = isIcon(item);
        if ((!icon && item.value(QStringLiteral("text")).toString().trimmed().isEmpty()) || !item.value(QStringLiteral("enabled")).toBool())
            continue;
        // Text only partly visible (scrolled half out of its view) is measured where it is whole.
        const QRect rect = rectOf(item);
        const QRect shown = shownRect(item).intersected(image.rect());
        // The full height must show, since a cut line loses parts of its glyphs, but 8 px of width
        // are enough: a 200 px label with 8 px visible is measured, with 7 it is not. Items
        // narrower than 8 px must show their whole width.
        if (shown.height() < rect.height() || shown.width() < std::min(rect.width(), 8) || rect.height() < 6)
            continue;
        texts.append(item);
        // Only a text that passed the checks above switches to popup mode; an overlay icon alone
        // does not. The flag needs the complete list, as a popup's text may come after the items
        // it covers, hence the second loop.
        popupText = popupText || (!icon && item.value(QStringLiteral("overlay")).toBool());
    }
    QList<Finding> findings;
    for (const QJsonObject &item : std::as_const(texts)) {
        if (popupText && !item.value(QStringLiteral("overlay")).toBool())
            continue;
        const QString path = item.value(QStringLiteral("path")).toString();
        const QRect shown = shownRect(item).intersected(image.rect());
        if (isIcon(item)) {
            findings.append(Finding{path.isEmpty() ? item.value(QStringLiteral("type")).toString() : path,
                                    item.value(QStringLiteral("icon")).toString(), iconContrast(image, shown), 3.0, shown});
            continue;
        }
        findings.append(Finding{path.isEmpty() ? item.value(QStringLiteral("type")).toString() : path,
                                item.value(QStringLiteral("text")).toString(), regionContrast(image, shown),
                                isLarge(item) || isSymbol(item.value(QStringLiteral("text")).toString()) ? 3.0 : 4.5, shown});
    }
    return findings;
}

QList<Finding> failures(const QList<Finding> &findings)
{
    QList<Finding> failed;
    // A ratio exactly at its limit passes.
    std::copy_if(findings.cbegin(), findings.cend(), std::back_inserter(failed),
                 [](const Finding &f) { return f.ratio < f.required; });
    return failed;
}

// Ratios are rounded for print only: a failing 4.496 appears as 4.50 beside a need of 4.5.
QString describe(const QList<Finding> &findings)
{
    QStringList lines;
    for (const Finding &f : findings)
        lines << QStringLiteral("%1 \"%2\" %3:1 (needs %4:1) at %5,%6 %7x%8")
                     .arg(f.path, f.text.left(40))
                     .arg(f.ratio, 0, 'f', 2)
                     .arg(f.required, 0, 'f', 1)
                     .arg(f.region.x())
                     .arg(f.region.y())
                     .arg(f.region.width())
                     .arg(f.region.height());
    return lines.join(QLatin1Char('\n'));
}

} // namespace ContrastCheck
