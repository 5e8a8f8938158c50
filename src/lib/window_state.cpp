/*
 * Reads window records from JSON, checks them member by member, writes them back, and fits a
 * record to the screens at hand. On loading, a missing file, bad syntax or a bad record just means
 * fewer records, while a failed save throws. Saving goes through a temporary file renamed over the
 * target, so that a half-written text does not take the place of the old one.
 */
#include "lib/window_state.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/json_text.hpp"
#include "base/random.hpp"

namespace velkin {

namespace {

std::optional<int> int_member(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  // Written as a negated range so that NaN fails as well. The bounds keep the cast to int defined;
  // it cuts fractions, so 799.6 becomes 799.
  if (!(v > -1e6 && v < 1e6)) return std::nullopt;
  return static_cast<int>(v);
}

bool bool_member(const json& o, const char* key, bool fallback) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// How much of a window must lie on some work area for its position to count.
constexpr int kMinVisibleWidth = 100;
constexpr int kMinVisibleHeight = 40;

}  // namespace

std::map<std::string, WindowState> parse_window_states(const json& doc) {
  std::map<std::string, WindowState> out;
  if (!doc.is_object()) return out;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const json& o = it.value();
    if (!o.is_object()) continue;
    auto w = int_member(o, "width"), h = int_member(o, "height");
    // Without a usable size the whole record is dropped; bad values in the members below only fall
    // back to defaults.
    if (!w || !h || *w <= 0 || *h <= 0) continue;
    WindowState s;
    s.width = *w;
    s.height = *h;
    auto x = int_member(o, "x"), y = int_member(o, "y");
    // A position counts only as a pair: with x alone, has_position stays false and x stays 0.
    if (x && y) {
      s.has_position = true;
      s.x = *x;
      s.y = *y;
    }
    s.prev_x = int_member(o, "prev_x").value_or(s.x);
    s.prev_y = int_member(o, "prev_y").value_or(s.y);
    s.maximized = bool_member(o, "maximized", false);
    s.visible = bool_member(o, "visible", true);
    s.decorated = bool_member(o, "decorated", true);
    s.fullscreen = bool_member(o, "fullscreen", false);
    out[it.key()] = s;
  }
  return out;
}

json window_states_to_json(const std::map<std::string, WindowState>& states) {
  json doc = json::object();
  for (const auto& [name, s] : states) {
    json o{{"width", s.width},         {"height", s.height},         {"maximized", s.maximized}, {"visible", s.visible},
           {"decorated", s.decorated}, {"fullscreen", s.fullscreen}, {"prev_x", s.prev_x},       {"prev_y", s.prev_y}};
    // Leaving x and y out is how "no position" is stored; parse_window_states() reads their
    // absence back as has_position false.
    if (s.has_position) {
      o["x"] = s.x;
      o["y"] = s.y;
    }
    doc[name] = std::move(o);
  }
  return doc;
}

std::map<std::string, WindowState> load_window_states(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  JsonSyntaxError error;
  auto doc = parse_json_text(text.str(), error);
  return doc ? parse_window_states(*doc) : std::map<std::string, WindowState>{};
}

void save_window_states(const std::filesystem::path& file, const std::map<std::string, WindowState>& states) {
  // The temporary file lies beside the target, so the rename stays within one file system, and the
  // random part keeps two saves from sharing it.
  std::filesystem::path tmp = file;
  tmp += "." + uuid_v4() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << dump_json(window_states_to_json(states));
    // Pushes buffered text out now, so that a write error shows in the stream before the rename.
    out.flush();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      throw app_error_from_errno(errno ? errno : EIO);
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    throw app_error_from_io(ec);
  }
}

WindowState fit_to_screens(WindowState s, const std::vector<Rect>& workareas, int min_width, int min_height) {
  s.visible = true;
  int max_w = 0, max_h = 0;
  for (const auto& a : workareas) {
    max_w = std::max(max_w, a.width);
    max_h = std::max(max_h, a.height);
  }
  // The minimum wins over a small screen: with a widest work area of 800 and min_width 900, a
  // saved width of 1200 becomes 900. The largest width and height may come from different
  // monitors.
  if (max_w > 0) s.width = std::min(s.width, std::max(max_w, min_width));
  if (max_h > 0) s.height = std::min(s.height, std::max(max_h, min_height));
  s.width = std::max(s.width, min_width);
  s.height = std::max(s.height, min_height);
  if (s.has_position) {
    bool seen = false;
    for (const auto& a : workareas) {
      // The top strip of the window (where it is grabbed to move it) must
      // overlap the work area.
      int left = std::max(s.x, a.x), right = std::min(s.x + s.width, a.x + a.width);
      // Without overlap the differences below are zero or negative and fail the test.
      int top = std::max(s.y, a.y), bottom = std::min(s.y + std::min(s.height, kMinVisibleHeight), a.y + a.height);
      if (right - left >= std::min(kMinVisibleWidth, s.width) &&
          bottom - top >= std::min(kMinVisibleHeight, s.height)) {
        seen = true;
        break;
      }
    }
    // On a single work area 1920 wide from x 0, a window 800 wide at x 1850 shows 70 pixels, under
    // the 100 needed, and loses its position; at x 1800 it shows 120 and can keep it.
    if (!seen) s.has_position = false;
  }
  return s;
}

}  // namespace velkin
