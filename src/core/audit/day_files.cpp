#include "core/audit/day_files.hpp"

#include <cerrno>
#include <system_error>
#include <tuple>

#include "core/os/file_kind.hpp"
#include "core/store/firewall_intent.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::audit {

namespace fs = std::filesystem;

namespace {

api::KespError io_error(const std::error_code& ec) {
  return api::KespError::from_io_error(ec.message());
}

// fstream reports no cause of its own; errno holds the one of the failed system call.
api::KespError errno_error() {
  const int e = errno;
  return api::KespError::from_io_error(std::generic_category().message(e != 0 ? e : EIO));
}

constexpr std::size_t kBufferSize = std::size_t{8} * 1024;

// Checked before a stream opens the file, which cannot be told not to wait for a FIFO's writer.
Status refuse_other_than_file(const fs::path& path) {
  if (!os::is_link(path) && !os::is_other_than_file(path)) return {};
  os::note_not_regular(path);
  return err(api::KespError::from_io_error(os::not_regular_text(path)));
}

}  // namespace

bool date_before(const time::CivilDate& a, const time::CivilDate& b) {
  return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
}

time::CivilDate utc_date(time::Timestamp t) {
  const auto c = t.to_civil();
  return time::CivilDate{c.year, c.month, c.day};
}

DayWindow::DayWindow(const std::optional<time::Timestamp>& since_time,
                     const std::optional<time::Timestamp>& until_time) {
  if (since_time) since = utc_date(*since_time);
  if (until_time) until = utc_date(*until_time);
}

std::string day_file_name(time::Timestamp t) { return time::utc_date_string(t) + ".jsonl"; }

Result<std::vector<DayFile>> day_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return err(io_error(ec));
  std::vector<DayFile> out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return err(io_error(ec));
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    constexpr std::string_view kExt = ".jsonl";
    // ".jsonl" alone is a name without an extension.
    if (name.size() <= kExt.size() || !name.ends_with(kExt)) continue;
    const std::string_view stem(name.data(), name.size() - kExt.size());
    if (!text::is_valid_utf8(stem)) continue;
    auto date = time::parse_date(stem);
    if (!date) continue;
    // The listing's own file type mostly; only links cost a look of their own.
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec) && !kind_ec) {
      os::note_not_regular(p);
      continue;
    }
    out.push_back(DayFile{*date, p});
  }
  if (ec) return err(io_error(ec));
  std::stable_sort(out.begin(), out.end(),
                   [](const DayFile& a, const DayFile& b) { return date_before(b.date, a.date); });
  return out;
}

Status create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(io_error(ec));
  return {};
}

Status append_line(const fs::path& path, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.push_back('\n');

  if (auto st = refuse_other_than_file(path); !st) return st;
  // A new day file gets its mode from the service, not from the umask of whoever runs it.
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec)))
    if (auto st = store::append_to_file(path, {}, false); !st) return st;
  errno = 0;
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::app | std::ios::binary);
  if (!f) return err(errno_error());
  // A torn last line (a crash or a full disk mid-append) must not swallow this one.
  f.seekg(0, std::ios::end);
  if (f.tellg() > 0) {
    f.seekg(-1, std::ios::end);
    char last = '\n';
    if (f.get(last) && last != '\n') line.insert(line.begin(), '\n');
    f.clear();
  }
  errno = 0;
  f.write(line.data(), static_cast<std::streamsize>(line.size()));
  if (!f) return err(errno_error());
  f.close();
  if (f.fail()) return err(errno_error());
  return {};
}

Result<std::ifstream> open_day_file(const fs::path& path) {
  if (auto st = refuse_other_than_file(path); !st) return err(st.error());
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return err(errno_error());
  return in;
}

Status remove_days_before(const fs::path& folder, const time::CivilDate& cutoff) {
  auto files = day_files(folder);
  if (!files) return err(files.error());
  for (const auto& day : *files) {
    if (!date_before(day.date, cutoff)) continue;
    std::error_code ec;
    fs::remove(day.path, ec);
    if (ec) return err(io_error(ec));
  }
  return {};
}

bool for_each_line(std::istream& in,
                   const std::function<bool(std::string_view, std::uint64_t)>& on_line) {
  std::string pending;  // the part of a line that the buffer has seen so far
  std::uint64_t line_start = 0;
  std::uint64_t consumed = 0;
  char buf[kBufferSize];

  auto finish_line = [&](std::string_view line, std::uint64_t start) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return on_line(line, start);
  };

  while (in) {
    in.read(buf, static_cast<std::streamsize>(sizeof buf));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    std::string_view chunk(buf, got);
    std::size_t pos = 0;
    while (pos < chunk.size()) {
      const auto nl = chunk.find('\n', pos);
      if (nl == std::string_view::npos) {
        pending.append(chunk.substr(pos));
        break;
      }
      const auto segment = chunk.substr(pos, nl - pos);
      bool more = true;
      if (pending.empty()) {
        more = finish_line(segment, line_start);
      } else {
        pending.append(segment);
        more = finish_line(pending, line_start);
        pending.clear();
      }
      if (!more) return true;
      line_start = consumed + nl + 1;
      pos = nl + 1;
    }
    consumed += got;
  }
  // A read error ends the file; what was read before it stands.
  if (in.bad()) return false;
  if (!pending.empty()) finish_line(pending, line_start);
  return true;
}

std::optional<time::Timestamp> leading_time(std::string_view line) {
  constexpr std::string_view kPrefix = R"({"time":")";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  const auto rest = line.substr(kPrefix.size());
  const auto end = rest.find('"');
  if (end == std::string_view::npos || end > 64) return std::nullopt;
  auto t = time::Timestamp::parse_rfc3339(rest.substr(0, end));
  if (!t) return std::nullopt;
  return *t;
}

}  // namespace kesp::core::audit
