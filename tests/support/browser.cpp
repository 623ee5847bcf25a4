// The browser runs as its own process with a private profile folder, so no two tests share
// state; as root it needs --no-sandbox.
#include "support/browser.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/harness.h"

namespace kelpsift::test {

namespace {

// Runs headless Chromium through a shell command and turns what it leaves behind into test
// results. load_page and screenshot_page each create a TempDir, pass it with their own options to
// run_browser, and use the output only after a zero exit status. dom_text stands apart: it
// prepares text that a test can look for in the returned dom.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char byte : text) {
    if (byte == '\'') {
      // A single-quoted shell string cannot hold a quote, so the string is closed, an escaped
      // quote added and the string reopened: a'b becomes 'a'\''b'.
      quoted += "'\\''";
    } else {
      quoted += byte;
    }
  }
  return quoted + "'";
}

// Runs the browser with options on page; its standard output and error go into files of
// profile.
bool run_browser(const std::filesystem::path& page, const std::string& options,
                 const TempDir& profile) {
  const std::optional<std::filesystem::path> browser = find_browser();
  if (!browser) return false;
  // options goes in unquoted because it may hold several switches, so a caller must quote any path
  // inside it, as screenshot_page does.
  std::string command = shell_quoted(browser->string()) +
                        " --headless --disable-gpu --no-first-run --no-default-browser-check "
                        "--enable-logging=stderr --v=0 --user-data-dir=" +
                        shell_quoted((profile / "profile").string()) + " " + options;
  if (::geteuid() == 0) command += " --no-sandbox";
  command += " " + shell_quoted("file://" + std::filesystem::absolute(page).string()) + " >" +
             shell_quoted((profile / "out.txt").string()) + " 2>" +
             shell_quoted((profile / "err.txt").string()) + " </dev/null";
  return std::system(command.c_str()) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_browser() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(candidate, X_OK) == 0) return std::filesystem::path(candidate);
  }
  return std::nullopt;
}

std::optional<BrowserPage> load_page(const std::filesystem::path& page) {
  TempDir profile;
  if (!run_browser(page, "--dump-dom", profile)) return std::nullopt;
  BrowserPage loaded;
  loaded.dom = read_file(profile / "out.txt");
  std::istringstream log(read_file(profile / "err.txt"));
  for (std::string line; std::getline(log, line);) {
    // The error file mixes console messages with the browser's own log, so only lines with this
    // marker are kept.
    if (line.find(":CONSOLE") != std::string::npos) loaded.console_messages.push_back(line);
  }
  return loaded;
}

bool screenshot_page(const std::filesystem::path& page, const std::filesystem::path& png,
                     int width, int height) {
  TempDir profile;
  const std::string options = "--hide-scrollbars --window-size=" + std::to_string(width) + "," +
                              std::to_string(height) +
                              " --screenshot=" + shell_quoted(std::filesystem::absolute(png).string());
  // The exit status alone does not show that an image was written, so the file is looked for too.
  return run_browser(page, options, profile) && std::filesystem::exists(png);
}

std::string dom_text(const std::string& text) {
  std::string escaped;
  // One pass over the input keeps the & of an added escape from being escaped again: a<b&c becomes
  // a&lt;b&amp;c.
  for (const char byte : text) {
    switch (byte) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += byte;
    }
  }
  return escaped;
}

}  // namespace kelpsift::test
