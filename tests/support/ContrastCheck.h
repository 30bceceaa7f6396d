#pragma once

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QString>

/**
 * @brief Readability of the text a window shows: each visible text item of a UI snapshot measured
 * against the pixels drawn behind it in a screenshot of the same moment.
 *
 * The background of an item is its region's most common colour, the text colour the pixel that
 * differs from it most (the core of a glyph, not its anti-aliased edge). Text needs 4.5:1, large
 * text (24 px, or 18.7 px bold) and symbols drawn as text (no letter or digit) 3:1 (WCAG 2.1,
 * 1.4.3 and 1.4.11). Symbols drawn from image files (the snapshot's "icon" items) need 3:1 against
 * the surface around them. Disabled controls are exempt, as WCAG exempts inactive components.
 */
namespace ContrastCheck {

/** @brief WCAG relative luminance of an sRGB colour. */
double luminance(const QColor &colour);
/** @brief The WCAG contrast ratio of two colours, 1 to 21. */
double contrast(const QColor &a, const QColor &b);
/** @brief The contrast of what is drawn in @p region of @p image, measured as described above. */
double regionContrast(const QImage &image, const QRect &region);
/** @brief The contrast of a symbol drawn in @p region against the most common colour just around it. */
double iconContrast(const QImage &image, const QRect &region);

struct Finding
{
    QString path;  ///< the item's path, or its type when it has no name
    QString text;  ///< the text, or an icon's file name
    double ratio = 0;
    double required = 0;
    QRect region;
};

/**
 * @brief The text and icon items of @p items (one window's snapshot items) that @p image shows, with their
 * measured contrast. While a popup shows text (a dialog, menu or picker), only the popup's items
 * count: what lies under a modal popup's dimming is measured on the screen without it.
 */
QList<Finding> measure(const QImage &image, const QJsonArray &items);

/** @brief The findings below their required ratio. */
QList<Finding> failures(const QList<Finding> &findings);

/** @brief One line per finding, for a failure message. */
QString describe(const QList<Finding> &findings);

} // namespace ContrastCheck
