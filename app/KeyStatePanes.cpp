#include "app/KeyStatePanes.h"

#include "res/ResourceIds.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QStatusBar>

#include <xcb/xcb.h>

#include <cstdlib>

namespace mavo {
namespace {

constexpr quint32 kX11NumLockMask = 0x10;  // Mod2, where X servers put Num Lock
// The keyboard's LEDs as the core protocol numbers them.
constexpr quint32 kLedNumLock = 1u << 1;
constexpr quint32 kLedScrollLock = 1u << 2;

bool OnX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

}  // namespace

KeyStatePanes::KeyStatePanes(QStatusBar* bar) : QObject(bar)
{
    const struct {
        int id;
        const char* text;
    } panes[] = {{ID_INDICATOR_CAPS, QT_TR_NOOP("CAP")}, {ID_INDICATOR_NUM, QT_TR_NOOP("NUM")},
                 {ID_INDICATOR_SCRL, QT_TR_NOOP("SCRL")}};
    for (const auto& pane : panes) {
        auto* label = new QLabel(tr(pane.text));
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setAlignment(Qt::AlignCenter);
        label->setAccessibleName(label->text());
        // CAP never follows its key.
        label->setEnabled(false);
        m_panes.insert(pane.id, label);
        bar->addPermanentWidget(label);
    }
    ReadLockStatesFromServer();
    qApp->installEventFilter(this);
}

void KeyStatePanes::ReadLockStatesFromServer()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    xcb_get_keyboard_control_reply_t* reply =
        xcb_get_keyboard_control_reply(connection, xcb_get_keyboard_control(connection), nullptr);
    if (!reply)
        return;
    m_bScrollLock = reply->led_mask & kLedScrollLock;
    m_panes[ID_INDICATOR_NUM]->setEnabled(reply->led_mask & kLedNumLock);
    m_panes[ID_INDICATOR_SCRL]->setEnabled(m_bScrollLock);
    std::free(reply);
}

bool KeyStatePanes::eventFilter(QObject* watched, QEvent* event)
{
    // A key event reaches the top-level window first, then every widget it passes on its way
    // up from the focus: only the window's delivery counts, so each key is taken once.
    const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
    if (key && watched->isWindowType())
        OnKey(*static_cast<QKeyEvent*>(event));
    return QObject::eventFilter(watched, event);
}

void KeyStatePanes::OnKey(const QKeyEvent& key)
{
    if (key.type() == QEvent::KeyPress && key.key() == Qt::Key_ScrollLock && !key.isAutoRepeat())
        m_bScrollLock = !m_bScrollLock;
    // The X server reports Num Lock in the event's modifier state; Scroll Lock only by its key.
    if (OnX11())
        m_panes[ID_INDICATOR_NUM]->setEnabled(key.nativeModifiers() & kX11NumLockMask);
    m_panes[ID_INDICATOR_SCRL]->setEnabled(m_bScrollLock);
}

}  // namespace mavo
