#pragma once

#include <QImage>
#include <QPointer>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "vessa/tray.h"

class QMenu;
class QSystemTrayIcon;

namespace vessa::qt {

class MainThreadQueue;

// A tray icon on Qt: a QSystemTrayIcon (a StatusNotifierItem over D-Bus where a watcher runs,
// an XEmbed icon otherwise) with a QMenu as its context menu. Every Qt object lives on the
// event-loop thread; actions from other threads are queued there.
class QtTrayIcon final : public TrayIcon, public std::enable_shared_from_this<QtTrayIcon> {
  public:
    // Event-loop thread. `app` outlives the icon: the shell removes its icons before it goes.
    QtTrayIcon(AppHandle& app, TrayIconOptions options, const QImage& icon,
               std::shared_ptr<MainThreadQueue> queue);
    ~QtTrayIcon() override;

    // Event-loop thread: builds the Qt objects and shows the icon.
    void create();
    // Event-loop thread: hides and deletes the Qt objects; later actions do nothing.
    void remove();
    bool removed() const { return removed_.load(); }

    const std::string& id() const override { return id_; }
    void set_menu(Menu menu) override;
    void set_tooltip(std::string tooltip) override;
    void set_visible(bool visible) override;
    Menu menu() const override;
    bool is_visible() const override { return visible_.load(); }

  private:
    template <class Action>
    void act(Action action);
    void install_menu(const Menu& menu);

    AppHandle& app_;
    std::string id_;
    TrayIconOptions options_;
    QImage icon_;
    std::shared_ptr<MainThreadQueue> queue_;
    QSystemTrayIcon* tray_ = nullptr;  // event-loop thread only
    QPointer<QMenu> qmenu_;            // event-loop thread only
    Menu shown_;                       // what qmenu_ shows; event-loop thread only
    mutable std::mutex menu_mutex_;
    Menu menu_;
    std::atomic<bool> visible_{false};
    std::atomic<bool> removed_{false};
};

}  // namespace vessa::qt
