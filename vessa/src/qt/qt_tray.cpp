/*
 * Puts a tray icon on screen with Qt and keeps it in step with calls from any thread. The
 * constructor copies the menu out of the options into menu_, which callers read and set under
 * menu_mutex_. create() builds the QSystemTrayIcon and its QMenu on the event-loop thread and
 * passes activations to options.on_icon as TrayIconEvents. The setters go through act(), which
 * runs their work at once on the event-loop thread or posts it there, and drops it once remove()
 * has run. shown_ records what the QMenu currently displays, so install_menu can tell a relabel
 * from a rebuild.
 */
#include "qt/qt_tray.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <algorithm>

#include "qt/main_thread_queue.h"
#include "vessa/app_handle.h"

namespace vessa::qt {
namespace {

// Menu labels are shown as written: a '&' would otherwise mark a mnemonic.
QString plain_label(const std::string& label) {
    // Example: "Save & Quit" becomes "Save && Quit", which Qt displays as "Save & Quit".
    return QString::fromStdString(label).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

QtTrayIcon::QtTrayIcon(AppHandle& app, TrayIconOptions options, const QImage& icon,
                       std::shared_ptr<MainThreadQueue> queue)
    : app_(app),
      id_(options.id),
      options_(std::move(options)),
      icon_(icon),
      queue_(std::move(queue)),
      menu_(options_.menu) {
    // menu_ was already initialised from options_.menu, because it is declared after options_;
    // from here on only menu_ holds the menu.
    options_.menu.clear();
}

QtTrayIcon::~QtTrayIcon() {
    // Normally removed by the shell on the event-loop thread already.
    if (queue_->on_main_thread()) {
        remove();
    }
}

void QtTrayIcon::create() {
    tray_ = new QSystemTrayIcon(QIcon(QPixmap::fromImage(icon_)));
    tray_->setToolTip(QString::fromStdString(options_.tooltip));
    // The icon must already be owned by a shared_ptr; otherwise weak_from_this is empty and every
    // handler below returns early.
    std::weak_ptr<QtTrayIcon> weak = weak_from_this();
    QObject::connect(tray_, &QSystemTrayIcon::activated, tray_,
                     [this, weak](QSystemTrayIcon::ActivationReason reason) {
                         auto self = weak.lock();
                         if (!self || removed_) {
                             return;
                         }
                         TrayIconEvent event;
                         switch (reason) {
                             case QSystemTrayIcon::Trigger:
                                 event = {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left,
                                          TrayIconEvent::ButtonState::Up};
                                 break;
                             case QSystemTrayIcon::DoubleClick:
                                 event = {TrayIconEvent::Kind::DoubleClick,
                                          TrayIconEvent::Button::Left,
                                          TrayIconEvent::ButtonState::Up};
                                 break;
                             case QSystemTrayIcon::MiddleClick:
                                 event = {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Middle,
                                          TrayIconEvent::ButtonState::Up};
                                 break;
                             case QSystemTrayIcon::Context:
                                 // The platform opens the context menu itself.
                                 event = {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right,
                                          TrayIconEvent::ButtonState::Up};
                                 break;
                             // Activations Qt cannot classify produce no event at all.
                             case QSystemTrayIcon::Unknown:
                                 return;
                         }
                         // The popup comes in addition to the Click event, which is still reported
                         // below.
                         if (reason == QSystemTrayIcon::Trigger && options_.menu_on_left_click &&
                             !qmenu_.isNull()) {
                             qmenu_->popup(QCursor::pos());
                         }
                         if (options_.on_icon) {
                             options_.on_icon(app_, event);
                         }
                     });
    install_menu(menu());
    tray_->show();
    visible_ = true;
}

void QtTrayIcon::remove() {
    // exchange makes a second remove(), such as the one from the destructor, return at once.
    if (removed_.exchange(true)) {
        return;
    }
    visible_ = false;
    if (tray_ != nullptr) {
        tray_->hide();
        // The menu is detached before the icon is deleted; qmenu_ is deleted separately just
        // below.
        tray_->setContextMenu(nullptr);
        delete tray_;
        tray_ = nullptr;
    }
    delete qmenu_.data();
    qmenu_ = nullptr;
}

template <class Action>
void QtTrayIcon::act(Action action) {
    std::weak_ptr<QtTrayIcon> weak = weak_from_this();
    auto run = [weak, action = std::move(action)]() mutable {
        auto self = weak.lock();
        // A check on tray_ as well as removed_ makes actions issued before create() do nothing.
        if (self && !self->removed_ && self->tray_ != nullptr) {
            action(*self);
        }
    };
    if (queue_->on_main_thread()) {
        run();
    } else {
        queue_->post(std::move(run));
    }
}

void QtTrayIcon::set_menu(Menu menu) {
    {
        std::lock_guard lock(menu_mutex_);
        // menu_ changes right away, so menu() returns the new menu even while the QMenu update
        // still waits in the queue.
        menu_ = menu;
    }
    act([menu = std::move(menu)](QtTrayIcon& self) { self.install_menu(menu); });
}

void QtTrayIcon::install_menu(const Menu& menu) {
    // One QMenu for the icon's life, brought up to date in place: a desktop reading the menu over
    // D-Bus is told of every change (new ticks, new entries), which a replaced menu would not do.
    if (qmenu_.isNull()) {
        qmenu_ = new QMenu();
        tray_->setContextMenu(qmenu_);
    }
    // Example: an old [item "a", separator, check "b"] and a new menu with the same kinds and ids
    // but other labels count as the same shape and are only relabelled; adding or reordering any
    // entry rebuilds every action.
    const bool same_shape =
        shown_.size() == menu.size() &&
        std::equal(menu.begin(), menu.end(), shown_.begin(),
                   [](const auto& a, const auto& b) { return a.kind == b.kind && a.id == b.id; });
    if (!same_shape) {
        // The entry that was chosen may be among these: delete them once its signal is over.
        for (QAction* action : qmenu_->actions()) {
            qmenu_->removeAction(action);
            action->deleteLater();
        }
        std::weak_ptr<QtTrayIcon> weak = weak_from_this();
        for (const auto& item : menu) {
            if (item.kind == MenuItem::Kind::Separator) {
                qmenu_->addSeparator();
                continue;
            }
            QAction* action = qmenu_->addAction(plain_label(item.label));
            action->setCheckable(item.kind == MenuItem::Kind::Check);
            // qmenu_ is the connection's context, so the handler goes when the menu is deleted;
            // the id is captured by value per entry.
            QObject::connect(action, &QAction::triggered, qmenu_, [this, weak, id = item.id] {
                auto self = weak.lock();
                if (self && !removed_ && options_.on_menu) {
                    options_.on_menu(app_, id);
                }
            });
        }
    }
    const auto actions = qmenu_->actions();
    // addSeparator also adds an action, so the actions' indexes line up with the menu's entries
    // one for one.
    for (std::size_t i = 0; i < menu.size() && i < static_cast<std::size_t>(actions.size()); ++i) {
        QAction* action = actions[static_cast<qsizetype>(i)];
        const MenuItem& item = menu[i];
        if (item.kind == MenuItem::Kind::Separator) {
            continue;
        }
        action->setText(plain_label(item.label));
        action->setEnabled(item.enabled);
        if (item.kind == MenuItem::Kind::Check) {
            // A click has toggled the entry already; the state given here is the truth.
            action->setChecked(item.checked);
        }
    }
    // Recorded only after the QMenu matches, so the next call compares against what is actually
    // shown.
    shown_ = menu;
}

void QtTrayIcon::set_tooltip(std::string tooltip) {
    act([tooltip = std::move(tooltip)](QtTrayIcon& self) {
        self.tray_->setToolTip(QString::fromStdString(tooltip));
    });
}

void QtTrayIcon::set_visible(bool visible) {
    act([visible](QtTrayIcon& self) {
        self.tray_->setVisible(visible);
        // visible_ changes only when the queued action runs, so is_visible() reports the old state
        // until then.
        self.visible_ = visible;
    });
}

Menu QtTrayIcon::menu() const {
    std::lock_guard lock(menu_mutex_);
    return menu_;
}

}  // namespace vessa::qt
