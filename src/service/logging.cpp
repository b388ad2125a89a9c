#include "service/logging.hpp"

#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "core/os/file_kind.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::service::logging {

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
  }
  return spdlog::level::info;
}

// The level as the full format shows it, right-aligned in five columns.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view text = "ERROR";
    switch (msg.level) {
      case spdlog::level::trace:
        text = "TRACE";
        break;
      case spdlog::level::debug:
        text = "DEBUG";
        break;
      case spdlog::level::info:
        text = " INFO";
        break;
      case spdlog::level::warn:
        text = " WARN";
        break;
      default:
        break;
    }
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  f->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %v");
  return f;
}

struct Global {
  std::once_flag once;
  std::atomic<bool> ready{false};
  bool complete = false;  // every output the first init asked for is in place
  Filter filter = filter_from_env();
  std::shared_ptr<spdlog::logger> logger;
  // Tests set and remove the hook while threads of theirs may be logging.
  std::mutex hook_mutex;
  std::atomic<bool> hooked{false};
  TestHook hook;  // under hook_mutex
};

// Never destroyed: detached threads (the debounce thread) may still log while the process exits.
Global& global() {
  static Global* const g = new Global;
  return *g;
}

}  // namespace

std::optional<Filter> parse_filter(std::string_view directives) {
  return Filter::parse(directives, Level::Error);  // tracing's default for the rest
}

Filter filter_from_env() {
  if (const char* v = std::getenv("KESP_LOG"); v != nullptr) {
    if (auto f = parse_filter(v)) return std::move(*f);
  }
  return *parse_filter("info");
}

void set_test_hook(TestHook hook) {
  Global& g = global();
  std::lock_guard lock(g.hook_mutex);
  g.hook = std::move(hook);
  g.hooked = static_cast<bool>(g.hook);
}

std::string file_name(std::string_view local_date) {
  return "service-" + std::string(local_date) + ".log";
}

bool init(const std::optional<std::filesystem::path>& folder, bool console) {
  Global& g = global();
  std::call_once(g.once, [&] {
    g.complete = false;
    try {
      g.filter = filter_from_env();
      std::vector<spdlog::sink_ptr> sinks;
      bool file_ok = !folder;
      if (folder) {
        std::error_code ec;
        std::filesystem::create_directories(*folder, ec);
        const auto path =
            *folder / file_name(core::time::local_date_string(core::time::Timestamp::now()));
        // The log is never written through a link: it would land where whoever made it chose.
        // The sink's open would wait for a FIFO's reader, and the start with it; a file that is
        // no regular file gets no output.
        if (!ec && !core::os::is_link(*folder) && !core::os::is_link(path) &&
            !core::os::is_other_than_file(path)) {
          try {
            sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string()));
            file_ok = true;
          } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): see below
            // No file output, as when the folder cannot be made.
          }
        }
      }
      if (console) {
        // Colour codes are for a person at a terminal: a file or a pipe gets plain lines, and so
        // does everyone who set NO_COLOR to a non-empty value.
        const char* no_color = std::getenv("NO_COLOR");
        const bool colour =
            spdlog::details::os::in_terminal(stderr) && (no_color == nullptr || *no_color == '\0');
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>(
            colour ? spdlog::color_mode::always : spdlog::color_mode::never));
      }
      auto logger = std::make_shared<spdlog::logger>("kesp", sinks.begin(), sinks.end());
      logger->set_formatter(make_formatter());
      logger->set_level(spdlog::level::trace);
      logger->flush_on(spdlog::level::trace);
      g.logger = std::move(logger);
      g.ready = true;
      g.complete = file_ok;
    } catch (const std::exception&) {
      g.logger.reset();
    }
  });
  return g.ready && g.complete;
}

bool enabled(Level level, std::string_view target) {
  Global& g = global();
  return (g.ready || g.hook) && g.filter.enabled(level, target);
}

void log(Level level, std::string_view target, std::string_view message,
         std::initializer_list<Field> fields) {
  if (!enabled(level, target)) return;
  std::string line;
  line.reserve(target.size() + message.size() + 32);
  line.append(target);
  line.append(": ");
  line.append(message);
  for (const auto& f : fields) {
    line.push_back(' ');
    line.append(f.name);
    line.push_back('=');
    line.append(f.value);
  }
  Global& g = global();
  if (g.hooked) {
    std::lock_guard lock(g.hook_mutex);
    if (g.hook) g.hook(level, line);
  }
  if (!g.ready) return;
  try {
    g.logger->log(to_spdlog(level), std::string_view(line));
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): see below
    // A log line that cannot be written is dropped.
  }
}

}  // namespace kesp::service::logging
