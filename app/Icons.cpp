/*
 * Paints small icons with QPainter onto transparent pixmaps. DocumentIcon and ToolbarIcon pick a
 * drawing by number and offer it to QIcon::fromTheme as the fallback, so the desktop theme's icon
 * wins where it exists. The fallback is an ordinary argument and so is drawn on each call, whether
 * or not it is used. ApplicationIcon asks no theme and is itself the fallback for one document
 * kind.
 */
#include "app/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace mavo {
namespace {

// Runs `draw` on a cleared pixmap of the given size, in pixel coordinates with the origin at the
// top left. The result holds that single size.
QIcon Drawn(QSize size, const std::function<void(QPainter&)>& draw)
{
    QPixmap pixmap(size);
    // A new pixmap's contents are undefined, so it has to be cleared before anything is drawn over
    // it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    return QIcon(pixmap);
}

// Leaves its grey pen and white brush set on the painter, which callers build on. Rectangles start
// at half pixels so that a pen one pixel wide fills whole pixels: an edge at 1.5 covers 1 to 2 and
// stays sharp under antialiasing.
void Page(QPainter& p, const QRectF& r)
{
    p.setPen(QPen(QColor(0x55, 0x55, 0x55), 1));
    p.setBrush(Qt::white);
    p.drawRect(r);
}

// A device server: a box with a row of serial port pins and a network light.
void DeviceServer(QPainter& p, qreal s)
{
    // All measures are fractions of s, so the drawing scales: the outline is 1 pixel wide at 16
    // and 4 at 64.
    p.setPen(QPen(QColor(0x1F, 0x3F, 0x7A), s / 16));
    p.setBrush(QColor(0x3A, 0x6E, 0xC8));
    p.drawRoundedRect(QRectF(s * 0.06, s * 0.25, s * 0.88, s * 0.5), s * 0.08, s * 0.08);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The pins start at 0.16, 0.29, 0.42 and 0.55 of the width. The last ends at 0.63, clear of
    // the light at 0.76.
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QRectF(s * (0.16 + 0.13 * i), s * 0.44, s * 0.08, s * 0.08));
    p.setBrush(QColor(0x6C, 0xE0, 0x6C));
    p.drawEllipse(QRectF(s * 0.76, s * 0.42, s * 0.11, s * 0.11));
}

}  // namespace

QIcon ApplicationIcon()
{
    QIcon icon;
    // Each size is drawn anew rather than scaled from one pixmap, which keeps the small ones
    // crisp.
    for (int size : {16, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        DeviceServer(painter, size);
        // Painting has to be finished before the icon takes the pixmap.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon DocumentIcon(int resourceId)
{
    switch (resourceId) {
    case 161:
        return QIcon::fromTheme(QStringLiteral("network-workgroup"), ApplicationIcon());
    case 132:
        return QIcon::fromTheme(QStringLiteral("network-wired"), Drawn({16, 16}, [](QPainter& p) {
            p.setPen(QPen(QColor(0x33, 0x33, 0x33), 1.2));
            p.setBrush(QColor(0xE0, 0xC0, 0x60));
            QPainterPath plug;  // a serial connector's trapezoid
            plug.moveTo(1, 4);
            plug.lineTo(15, 4);
            plug.lineTo(12, 12);
            plug.lineTo(4, 12);
            plug.closeSubpath();
            p.drawPath(plug);
        }));
    // Also serves any number without a case of its own, so the result always has a fallback
    // drawing.
    default:
        return QIcon::fromTheme(QStringLiteral("text-x-generic"), Drawn({16, 16}, [](QPainter& p) {
            Page(p, QRectF(3.5, 1.5, 9, 13));
        }));
    }
}

QIcon ToolbarIcon(int commandId)
{
    // One pixel less high than wide: the drawings below must end above y = 15, as the round one
    // does at 14.5.
    const QSize size(16, 15);
    switch (commandId) {
    case 57600:
        return QIcon::fromTheme(QStringLiteral("document-new"), Drawn(size, [](QPainter& p) {
            Page(p, QRectF(3.5, 1.5, 9, 12));
        }));
    case 57601:
        return QIcon::fromTheme(QStringLiteral("document-open"), Drawn(size, [](QPainter& p) {
            p.setPen(QPen(QColor(0x8A, 0x6A, 0x1A), 1));
            p.setBrush(QColor(0xF2, 0xC9, 0x4C));
            p.drawRect(QRectF(1.5, 4.5, 13, 8));
            p.drawRect(QRectF(1.5, 2.5, 5, 2));
        }));
    case 57603:
        return QIcon::fromTheme(QStringLiteral("document-save"), Drawn(size, [](QPainter& p) {
            p.setPen(QPen(QColor(0x22, 0x33, 0x66), 1));
            p.setBrush(QColor(0x4A, 0x6F, 0xB5));
            p.drawRect(QRectF(1.5, 1.5, 13, 12));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(4.5, 1.5, 7, 5));
        }));
    case 57635:
        return QIcon::fromTheme(QStringLiteral("edit-cut"), Drawn(size, [](QPainter& p) {
            p.setPen(QPen(QColor(0x33, 0x33, 0x33), 1.3));
            p.drawLine(QPointF(4, 1), QPointF(11, 10));
            p.drawLine(QPointF(12, 1), QPointF(5, 10));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(4, 12), 2.2, 2.2);
            p.drawEllipse(QPointF(12, 12), 2.2, 2.2);
        }));
    case 57634:
        return QIcon::fromTheme(QStringLiteral("edit-copy"), Drawn(size, [](QPainter& p) {
            Page(p, QRectF(1.5, 1.5, 8, 9));
            // Drawn second, its white fill covers the corner of the first page and makes it look
            // behind.
            Page(p, QRectF(6.5, 4.5, 8, 9));
        }));
    case 57637:
        return QIcon::fromTheme(QStringLiteral("edit-paste"), Drawn(size, [](QPainter& p) {
            p.setPen(QPen(QColor(0x6B, 0x4A, 0x1E), 1));
            p.setBrush(QColor(0xC8, 0x96, 0x50));
            p.drawRect(QRectF(1.5, 2.5, 10, 11));
            Page(p, QRectF(6.5, 5.5, 8, 8));
        }));
    case 57607:
        return QIcon::fromTheme(QStringLiteral("document-print"), Drawn(size, [](QPainter& p) {
            Page(p, QRectF(4.5, 1.5, 7, 5));
            // Only the brush changes; the outline keeps the pen that Page has just set. The last
            // Page then overlaps the grey body from 10.5 to 11.5, like paper coming out.
            p.setBrush(QColor(0x90, 0x90, 0x90));
            p.drawRect(QRectF(1.5, 6.5, 13, 5));
            Page(p, QRectF(4.5, 10.5, 7, 3));
        }));
    default:
        return QIcon::fromTheme(QStringLiteral("help-about"), Drawn(size, [](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x2E, 0x6B, 0xD0));
            p.drawEllipse(QRectF(1, 0.5, 14, 14));
            p.setPen(QPen(Qt::white, 2));
            p.drawLine(QPointF(8, 6.5), QPointF(8, 11.5));
            // With a pen 2 wide the point becomes the dot over the stroke.
            p.drawPoint(QPointF(8, 3.8));
        }));
    }
}

}  // namespace mavo
