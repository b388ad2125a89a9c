// The pages' states the main window's shell owns, one folder each under ui/pages, declared only:
// the shell's header names them, its files include the pages they reach.
#pragma once

namespace kesp::ui::pages {
namespace alerts {
class AlertsState;
}
namespace blocked {
class BlockedState;
}
namespace lists {
class ListsState;
}
namespace change_log {
class ChangeLogState;
}
namespace overview {
class OverviewState;
}
namespace rules {
class RulesState;
}
namespace network {
class NetworkState;
}
namespace settings {
class SettingsState;
}
namespace system {
class SystemState;
}
namespace wildcards {
class WildcardsState;
}
}  // namespace kesp::ui::pages
