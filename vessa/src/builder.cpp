/*
 * Collects app configuration through chained setters that each return the builder. Services,
 * window hooks and page-load hooks accumulate in call order. The command handler, setup hook and
 * fatal-error reporter are single slots, so a later call replaces the earlier one.
 */
#include <utility>

#include "vessa/app.h"

namespace vessa {

Builder& Builder::service(std::shared_ptr<Service> service) {
    services_.push_back(std::move(service));
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    command_handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHook hook) {
    window_hooks_.push_back(std::move(hook));
    return *this;
}

Builder& Builder::on_page_load(PageLoadHook hook) {
    page_hooks_.push_back(std::move(hook));
    return *this;
}

Builder& Builder::on_fatal_start_error(std::function<void(const std::string&)> report) {
    fatal_report_ = std::move(report);
    return *this;
}

}  // namespace vessa
