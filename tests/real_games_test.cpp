// Real games played headless from the command line, by the interpreter-only
// program and by their translated programs, with scripted input, to the
// milestones a person would check: the title, the first dialog box, a started
// game. Each milestone is judged from a frame dump by what is drawn where
// (a text band, a box with its border and background, the window's status
// strip, moving sprites), not by a hash of today's picture, so that a stall
// or a missing layer fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/process_runner.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kW = 160, kH = 144;

// One dumped frame, 0xRRGGBB per pixel.
struct Picture {
    std::vector<uint32_t> px;
    bool ok() const { return px.size() == static_cast<size_t>(kW * kH); }
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y * kW + x)]; }
};

Picture load_ppm(const std::string& path) {
    Picture p;
    const std::vector<uint8_t> bytes = read_file_bytes(path);
    static const std::string header = "P6\n160 144\n255\n";
    if (bytes.size() != header.size() + kW * kH * 3 || !std::equal(header.begin(), header.end(), bytes.begin()))
        return p;
    p.px.resize(kW * kH);
    for (size_t i = 0; i < p.px.size(); ++i) {
        const uint8_t* c = &bytes[header.size() + i * 3];
        p.px[i] = (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | c[2];
    }
    return p;
}

int luminance(uint32_t c) { return int((c >> 16) & 0xFF) * 3 + int((c >> 8) & 0xFF) * 6 + int(c & 0xFF); }

// A rectangle of rows y0..y1-1 and columns x0..x1-1.
struct Rect {
    int x0, y0, x1, y1;
};

// The most common colour of a rectangle and its share (0..1).
std::pair<uint32_t, double> dominant(const Picture& p, Rect r) {
    std::map<uint32_t, int> n;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) n[p.at(x, y)]++;
    auto best = std::max_element(n.begin(), n.end(), [](auto& a, auto& b) { return a.second < b.second; });
    return {best->first, double(best->second) / ((r.x1 - r.x0) * (r.y1 - r.y0))};
}

uint32_t darkest(const Picture& p) {
    return *std::min_element(p.px.begin(), p.px.end(), [](uint32_t a, uint32_t b) { return luminance(a) < luminance(b); });
}

// Pixels of a rectangle that pass `keep`, and the columns they fall in.
struct Ink {
    int pixels = 0, columns = 0;
};
Ink ink(const Picture& p, Rect r, const std::function<bool(uint32_t)>& keep) {
    Ink k;
    std::set<int> cols;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x)
            if (keep(p.at(x, y))) {
                k.pixels++;
                cols.insert(x);
            }
    k.columns = static_cast<int>(cols.size());
    return k;
}

// Separate stretches of row y whose pixels pass `keep`.
int runs(const Picture& p, int y, const std::function<bool(uint32_t)>& keep) {
    int n = 0;
    for (int x = 0; x < kW; ++x) n += keep(p.at(x, y)) && (x == 0 || !keep(p.at(x - 1, y)));
    return n;
}

int differing(const Picture& a, const Picture& b, Rect r) {
    int n = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) n += a.at(x, y) != b.at(x, y);
    return n;
}

// What a picture lacks of a milestone, one line per failed criterion; empty
// when it shows the milestone.
using Faults = std::vector<std::string>;

void need(Faults& f, bool ok, const std::string& what) {
    if (!ok) f.push_back(what);
}

std::string join(const Faults& f) {
    std::string s;
    for (const std::string& l : f) s += "\n  " + l;
    return s;
}

// ---- aevilia.gbc: the title "AEVILIA GB" near the top, then a dialog box
// "OH, IT'S YOUR FIRST TIME PLAYING ?" over rows 96-143 (the window layer,
// opened by a WY write in the middle of line 95); A moves the dialog on.

const Rect kTitleBand{0, 16, kW, 40};    // "AEVILIA GB"
const Rect kBelowTitle{0, 40, kW, 96};   // empty title background
const Rect kBoxBody{0, 104, kW, 144};    // below the box's top border
const Rect kBoxText{36, 108, 152, 137};  // the text lines, right of the icon

void title_band(Faults& f, const Picture& p, uint32_t background) {
    const Ink title = ink(p, kTitleBand, [&](uint32_t c) { return luminance(c) < luminance(background); });
    need(f, title.pixels >= 150, "no title text in rows 16-39");
    need(f, title.columns >= 60, "title text narrower than \"AEVILIA GB\"");
}

Faults aevilia_title(const Picture& p) {
    Faults f;
    const uint32_t background = dominant(p, {0, 0, kW, kH}).first;
    need(f, luminance(background) > 2000, "the background is not light");
    title_band(f, p, background);
    need(f, dominant(p, {0, 40, kW, kH}).second == 1.0, "rows 40-143 are not plain");
    return f;
}

// The box: its own background (not the title's) under a dark top border,
// dark side borders, and text in it; `box` is set to its background.
Faults aevilia_dialog_box(const Picture& p, uint32_t& box) {
    Faults f;
    const uint32_t title_background = dominant(p, kBelowTitle).first;
    title_band(f, p, title_background);  // the title stays above the box
    double share;
    std::tie(box, share) = dominant(p, kBoxBody);
    need(f, box != title_background, "rows 104-143 show the title's background: no dialog box");
    need(f, share >= 0.5, "rows 104-143 are not mostly one box background");
    const uint32_t dark = darkest(p);
    auto is_dark = [&](uint32_t c) { return c == dark; };
    need(f, luminance(dark) < luminance(box), "nothing darker than the box background");
    int border_rows = 0;  // rows of 96-109 dark across most of the width
    for (int y = 96; y < 110; ++y) border_rows += ink(p, {0, y, kW, y + 1}, is_dark).pixels >= 100;
    need(f, border_rows >= 1, "no top border in rows 96-109");
    int left = 0, right = 0;  // rows of the body with a dark pixel at each edge
    for (int y = kBoxBody.y0; y < 140; ++y) {
        left += ink(p, {0, y, 8, y + 1}, is_dark).pixels > 0;
        right += ink(p, {kW - 8, y, kW, y + 1}, is_dark).pixels > 0;
    }
    need(f, left >= 30, "no left border");
    need(f, right >= 30, "no right border");
    const Ink text = ink(p, kBoxText, [&](uint32_t c) { return luminance(c) < luminance(box); });
    need(f, text.pixels >= 200, "no text in the box");
    need(f, text.columns >= 50, "box text narrower than a line of it");
    return f;
}

// ---- tobu.gb: the title with "PRESS START" (sprites) under the logo, the
// main menu after Start, a level after A: the playfield with sprites left of
// the status strip, which is the window (WX 151) with a dark edge at column
// 144.

Faults tobu_title(const Picture& p) {
    Faults f;
    const uint32_t dark = darkest(p);
    auto is_dark = [&](uint32_t c) { return c == dark; };
    const Ink press_start = ink(p, {0, 116, kW, 132}, is_dark);
    need(f, press_start.pixels >= 150, "no \"PRESS START\" in rows 116-131");
    need(f, press_start.columns >= 60, "\"PRESS START\" too narrow");
    int lettered = 0;  // rows crossing the strokes of its letters
    for (int y = 116; y < 132; ++y) lettered += runs(p, y, is_dark) >= 10;
    need(f, lettered >= 3, "rows 116-131 hold no line of letters");
    need(f, ink(p, {0, 116, 32, 132}, is_dark).pixels + ink(p, {136, 116, kW, 132}, is_dark).pixels == 0,
         "rows 116-131 are dark beyond the centred text");
    const std::set<uint32_t> logo(p.px.begin() + 24 * kW, p.px.begin() + 104 * kW);
    need(f, logo.size() >= 3, "no logo in rows 24-103");
    return f;
}

Faults tobu_menu(const Picture& p) {
    Faults f;
    need(f, !tobu_title(p).empty(), "still the title");
    const uint32_t dark = darkest(p);
    int full_rows = 0;  // the menu's dark rules across the whole width
    for (int y = 0; y < kH; ++y) full_rows += ink(p, {0, y, kW, y + 1}, [&](uint32_t c) { return c == dark; }).pixels == kW;
    need(f, full_rows >= 1, "no full-width rule of the main menu");
    return f;
}

const Rect kPlayfield{0, 0, 144, kH};

Faults tobu_level(const Picture& p, const Picture& earlier) {
    Faults f;
    const uint32_t dark = darkest(p);
    int edge = 0;
    for (int y = 0; y < kH; ++y) edge += p.at(144, y) == dark;
    need(f, edge >= 140, "no status strip (window) edge at column 144");
    const Ink strip = ink(p, {145, 0, kW, kH}, [&](uint32_t c) { return c != dark; });
    need(f, strip.pixels >= 15 * kH / 2, "the status strip is not mostly light");
    need(f, std::set<uint32_t>(p.px.begin(), p.px.end()).size() >= 3, "fewer than three shades");
    need(f, ink(p, kPlayfield, [&](uint32_t c) { return c == dark; }).pixels >= 20, "no sprite outlines");
    need(f, differing(p, earlier, kPlayfield) > 200, "the level does not move");
    return f;
}

// ---- Runs.

enum class Program { kInterpreted, kTranslated };

const char* program_name(Program p) { return p == Program::kInterpreted ? "Interpreted" : "Translated"; }
void PrintTo(Program p, std::ostream* os) { *os << program_name(p); }
std::string PrintProgram(const ::testing::TestParamInfo<Program>& info) { return program_name(info.param); }

class RealGames : public ::testing::TestWithParam<Program> {
protected:
    // Why `game` cannot be played by this test's program (empty: it can);
    // `translated` is its translated program, empty when not built.
    std::string unavailable(const char* game, const std::string& translated) {
        if (gb_roms_dir().empty()) return "test cartridges not found (../shared/roms or GB_ROMS_DIR)";
        rom_ = gb_roms_dir() + "/games/" + game;
        if (!fs::exists(rom_)) return "cartridge absent: " + rom_;
        exe_ = GetParam() == Program::kInterpreted ? std::string(GB_INTERP_EXE) : translated;
        if (exe_.empty()) return std::string(game) + " not translated: configure with -DGB_TRANSLATE_BLARGG=ON";
        return {};
    }
    // Runs the game headless with a fresh save directory, dumping `frames`;
    // false (the test failed) when it could not.
    bool play(const std::string& input, int limit, const std::vector<int>& frames) {
        dir_ = make_temp_dir("real-games");
        if (dir_.empty()) {
            ADD_FAILURE() << "no temporary directory";
            return false;
        }
        fs::create_directory(dir_ + "/saves");
        std::string list;
        for (int f : frames) {
            if (!list.empty()) list += ',';
            list += std::to_string(f);
        }
        ProcessEnv env;
        env.set = {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}};
        env.unset = {"DISPLAY", "WAYLAND_DISPLAY", "TSRT_PPU_TRACE", "TSRT_PPU_TRACE_FRAMES"};
        std::vector<std::string> args = {"--rom", rom_, "--headless", "--save-dir", dir_ + "/saves",
                                         "--limit-frames", std::to_string(limit), "--dump-frames", list,
                                         "--screenshot-prefix", dir_ + "/frame",
                                         // Bounds the run even if frames stop ending.
                                         "--limit", "2000000000"};
        if (!input.empty()) args.insert(args.end(), {"--input", input});
        const ProcessResult r = run_process(exe_, args, env, dir_);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.find("Instruction limit reached") == std::string::npos &&
                    r.err.find("[LIMIT] Reached instruction limit") == std::string::npos)
            << "the instruction bound came first: frames stopped ending";
        for (int f : frames) {
            char name[32];
            snprintf(name, sizeof name, "/frame_%05d.ppm", f);
            pictures_[f] = load_ppm(dir_ + name);
            if (!pictures_[f].ok()) {
                ADD_FAILURE() << "frame " << f << " was not dumped\n" << r.out << r.err;
                return false;
            }
        }
        return true;
    }
    const Picture& frame(int f) { return pictures_[f]; }
    // The first dumped frame of first..last that shows a milestone, or -1
    // (then what the last of them lacks is reported).
    int first_showing(int first, int last, Faults (*milestone)(const Picture&)) {
        Faults lacks;
        int seen = -1;
        for (const auto& [f, picture] : pictures_) {
            if (f < first || f > last) continue;
            lacks = milestone(picture);
            if (lacks.empty()) return f;
            seen = f;
        }
        ADD_FAILURE() << "frame " << seen << " lacks:" << join(lacks);
        return -1;
    }
    void TearDown() override {
        if (!dir_.empty()) {
            std::error_code ec;
            fs::remove_all(dir_, ec);
        }
    }

private:
    std::string rom_, exe_, dir_;
    std::map<int, Picture> pictures_;
};

std::vector<int> frames_from(int first, int last, int step) {
    std::vector<int> v;
    for (int f = first; f <= last; f += step) v.push_back(f);
    return v;
}

TEST_P(RealGames, AeviliaShowsTitleThenFirstDialogAndAMovesItOn) {
    // A new game: the title alone early on, then the box slides up and is
    // written by frame 600; A at frame 620 brings the next page of text.
    const std::string why = unavailable("aevilia.gbc", QUORLIN_AEVILIA_EXE);
    if (!why.empty()) GTEST_SKIP() << why;
    std::vector<int> frames = frames_from(4, 200, 4);  // a dump list holds 100 frames
    frames.insert(frames.end(), {600, 800});
    if (!play("f620:A:5", 800, frames)) return;
    EXPECT_GE(first_showing(4, 200, aevilia_title), 0) << "no frame of 4-200 shows the title alone";
    uint32_t box = 0, next_box = 0;
    const Faults dialog = aevilia_dialog_box(frame(600), box);
    EXPECT_TRUE(dialog.empty()) << "first dialog, frame 600:" << join(dialog);
    const Faults next = aevilia_dialog_box(frame(800), next_box);
    EXPECT_TRUE(next.empty()) << "next dialog page, frame 800:" << join(next);
    EXPECT_EQ(next_box, box);
    EXPECT_GT(differing(frame(800), frame(600), kBoxText), 100) << "A did not move the dialog on";
}

TEST_P(RealGames, TobuShowsTitleThenMenuThenALevel) {
    // Start on the title at frame 150, A on the main menu's first level at
    // frame 450.
    const std::string why = unavailable("tobu.gb", QUORLIN_TOBU_EXE);
    if (!why.empty()) GTEST_SKIP() << why;
    std::vector<int> frames = frames_from(4, 148, 4);
    const std::vector<int> menu = frames_from(300, 448, 4);
    frames.insert(frames.end(), menu.begin(), menu.end());
    frames.insert(frames.end(), {700, 800});
    if (!play("f150:S:5,f450:A:5", 800, frames)) return;
    EXPECT_GE(first_showing(4, 148, tobu_title), 0) << "no frame of 4-148 shows the title";
    EXPECT_GE(first_showing(300, 448, tobu_menu), 0) << "no frame of 300-448 shows the main menu";
    const Faults level = tobu_level(frame(700), frame(448));
    EXPECT_TRUE(level.empty()) << "level, frame 700:" << join(level);
    const Faults moving = tobu_level(frame(800), frame(700));
    EXPECT_TRUE(moving.empty()) << "level, frame 800:" << join(moving);
}

INSTANTIATE_TEST_SUITE_P(Headless, RealGames, ::testing::Values(Program::kInterpreted, Program::kTranslated),
                         PrintProgram);

}  // namespace
