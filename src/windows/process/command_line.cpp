#include "windows/process/command_line.hpp"

#include "core/text/format.hpp"

namespace kesp::windows::process {

namespace {

bool needs_quotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

// Characters cmd.exe passes on as they are outside quotes; anything else is quoted.
bool plain_for_cmd(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("#$*+-./:?@\\_").find(c) != std::string_view::npos;
}

bool unsafe_for_cmd(std::string_view s) {
  return s.find_first_of(std::string_view("%\"\r\n\0", 5)) != std::string_view::npos;
}

// Quoted (trailing backslashes doubled before the closing quote) when it is empty, ends with a
// backslash or holds anything but the plain characters; it holds no quote by now.
void append_cmd_argument(std::string& line, std::string_view arg) {
  bool quote = arg.empty() || arg.back() == '\\';
  for (char c : arg)
    if (!plain_for_cmd(c)) quote = true;
  if (!quote) {
    line += arg;
    return;
  }
  line.push_back('"');
  line += arg;
  for (auto it = arg.rbegin(); it != arg.rend() && *it == '\\'; ++it) line.push_back('\\');
  line.push_back('"');
}

}  // namespace

void append_argument(std::string& line, std::string_view arg) {
  if (!needs_quotes(arg)) {
    line += arg;
    return;
  }
  line.push_back('"');
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: doubled there, and one more escapes the quote.
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, '\\');
  line.push_back('"');
}

std::expected<std::string, std::string> program_command_line(std::string_view program,
                                                             const std::vector<std::string>& args) {
  // The program name is read up to the next quote, without escapes.
  if (program.find('"') != std::string_view::npos)
    return std::unexpected(std::string("the program path holds a double quote"));
  std::string line = "\"";
  line += program;
  line.push_back('"');
  for (const auto& arg : args) {
    line.push_back(' ');
    append_argument(line, arg);
  }
  return line;
}

bool is_script(std::string_view program) {
  if (program.size() < 4) return false;
  std::string ext(program.substr(program.size() - 4));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".cmd" || ext == ".bat";
}

std::expected<std::string, std::string> script_command_line(std::string_view script,
                                                            const std::vector<std::string>& args) {
  if (unsafe_for_cmd(script))
    return std::unexpected(std::string("the script path cannot pass through cmd.exe safely"));
  std::string line = "cmd.exe /e:ON /v:OFF /d /c \"\"";
  line += script;
  line.push_back('"');
  for (const auto& arg : args) {
    if (unsafe_for_cmd(arg)) {
      return std::unexpected(core::text::format(
          "the argument '{}' cannot pass through cmd.exe safely (it holds %, \", CR, LF or NUL)",
          arg));
    }
    line.push_back(' ');
    append_cmd_argument(line, arg);
  }
  line.push_back('"');
  return line;
}

}  // namespace kesp::windows::process
