// The paste against real programs nobody here wrote: editors, terminals, a word processor. After
// each paste what landed must be what was dictated, and the clipboard must be the person's own
// again, byte for byte and target by target, with no mark of ours on it.
#include <algorithm>
#include <cctype>
#include <thread>

#include "core/timers.h"
#include "delivery/paste.h"
#include "e2e/desktop_fixture.h"
#include "e2e/programs.h"
#include "platform/keys.h"
#include "platform/x11/person_keys.h"

using namespace ambrel;
using namespace ambrel::e2e;

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string lf(std::string s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}

// What the person had on the clipboard: formats in the order its program lists them.
struct Original {
    std::string name;
    std::vector<std::pair<std::string, std::string>> formats;  // (target, bytes)
};

// How the words are read back from a program.
enum class ReadBack {
    copy_all,   // select all and copy: the program's own plain text
    rich_copy,  // the same from a word processor, whose list lines carry their labels indented
    terminal,   // a shell in the terminal writes what it is given to a file
};

struct Program {
    std::string name;
    std::string window_class;  // as the window reports it
    ReadBack read;
    double settle;  // after its window is in front, until it takes keys
};

class ProgramsPasteE2E : public DesktopTest {
  protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (HasFatalFailure()) return;
        paster_ = std::make_unique<Paster>(PastePorts{*sys_.clipboard, *sys_.keys, *sys_.desktop, timers_});
    }

    // Starts the program and waits until its window is in front.
    void launch(Spawned& proc, const Program& p) {
        auto file = (dir_ / (p.name + ".txt")).string();
        test::write_text(file, "");
        auto ready = (dir_ / (p.name + ".ready")).string();
        std::string shell =
            "stty -icanon -iexten -echo -isig && : > '" + ready + "' && exec cat >> '" + file + "'";
        // Settings of their own, kept in memory: no session of an earlier run to bring back.
        auto home = dir_ / ("home-" + p.name);
        std::vector<std::string> env = {"LC_ALL=C.UTF-8",
                                        "LANG=C.UTF-8",
                                        "GSETTINGS_BACKEND=memory",
                                        "XDG_CONFIG_HOME=" + (home / "config").string(),
                                        "XDG_DATA_HOME=" + (home / "data").string(),
                                        "XDG_CACHE_HOME=" + (home / "cache").string()};
        if (p.name == "mousepad") proc.start({"mousepad", file}, env);
        if (p.name == "featherpad") proc.start({"featherpad", file}, env);
        if (p.name == "xterm") proc.start({"xterm", "-u8", "-e", "sh", "-c", shell}, env);
        if (p.name == "lxterminal") proc.start({"lxterminal", "-e", "sh", "-c", shell}, env);
        if (p.name == "writer") {
            auto profile = dir_ / "office";
            std::filesystem::create_directories(profile / "user");
            test::write_text(profile / "user" / "registrymodifications.xcu", OFFICE_SETTINGS);
            proc.start({"soffice", "--writer", "--norestore", "--nologo",
                        "-env:UserInstallation=file://" + profile.string()},
                       env);
        }
        ASSERT_TRUE(
            wait_until([&] { return lower(sys_.desktop->foreground_class()) == lower(p.window_class); }, 60))
            << p.name << " did not come to the front (in front: " << sys_.desktop->foreground() << ")";
        if (p.read == ReadBack::terminal) {
            ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(ready); }, 20))
                << p.name << "'s shell";
        }
        pause(p.settle);
    }

    void keys(std::initializer_list<int> chord) {
        for (int k : chord) sys_.keys->key(k, true);
        for (auto it = std::rbegin(chord); it != std::rend(chord); ++it) sys_.keys->key(*it, false);
    }

    // The person's clipboard as another program reads it: its list of targets, then each target.
    void expect_clipboard_is(const Original& o, const std::string& where) {
        std::string want_list = "TARGETS\nTIMESTAMP\n";
        for (auto& [t, _] : o.formats) want_list += t + "\n";
        std::string list = clipboard_as("TARGETS");
        EXPECT_EQ(list, want_list) << where;
        EXPECT_EQ(list.find("x-kde-passwordManagerHint"), std::string::npos) << where;
        for (auto& [t, bytes] : o.formats) {
            std::string got = clipboard_as(t);
            EXPECT_TRUE(got == bytes)
                << where << ": " << t << " came back as " << got.size() << " bytes, not " << bytes.size();
        }
    }

    // What the program holds now, read its own way.
    std::string landed(const Program& p) {
        if (p.read == ReadBack::terminal) return test::read_text(dir_ / (p.name + ".txt"));
        keys({vk::LCONTROL, vk::KEY_A});
        keys({vk::LCONTROL, vk::KEY_A + 2});
        // The program's copy takes the clipboard from us.
        wait_until([&] { return !sys_.clipboard->serving(); }, 10);
        std::string text = clipboard_as("UTF8_STRING");
        if (p.read == ReadBack::rich_copy) {
            // Paragraphs end in a line break; list items read "    1. eggs".
            std::string out;
            for (auto& line : split_lines(text)) out += (out.empty() ? "" : "\n") + trim_left(line);
            return out;
        }
        return text;
    }

    void clear(const Program& p) {
        if (p.read == ReadBack::terminal) {
            std::filesystem::resize_file(dir_ / (p.name + ".txt"), 0);
            return;
        }
        keys({vk::LCONTROL, vk::KEY_A});
        keys({vk::DELETE_});
        pause(0.3);
    }

    static std::vector<std::string> split_lines(const std::string& s) {
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at < s.size()) {
            std::size_t nl = s.find('\n', at);
            if (nl == std::string::npos) nl = s.size();
            out.push_back(s.substr(at, nl - at));
            at = nl + 1;
        }
        return out;
    }
    static std::string trim_left(const std::string& s) {
        std::size_t i = s.find_first_not_of(" \t");
        return i == std::string::npos ? "" : s.substr(i);
    }

    static constexpr const char* OFFICE_SETTINGS = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="ooSetupInstCompleted" oor:op="fuse"><value>true</value></prop></item>
</oor:items>
)";

    ThreadTimers timers_;
    std::unique_ptr<Paster> paster_;
};

std::string long_text() {
    std::string s;
    for (int i = 1; s.size() < 5000; ++i)
        s += "Sentence " + std::to_string(i) + " of a long dictation, in order. ";
    s.resize(5000);
    s.back() = '.';
    return s;
}

std::string png_bytes(const std::filesystem::path& dir) {
    auto f = dir / "picture.png";
    std::string cmd = "convert -size 120x80 gradient:navy-gold '" + f.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return test::read_text(f);
}

}  // namespace

// Every program gets every case; the three clipboard originals take turns across programs and
// cases (program i, case j: original (2i + j) mod 3), so that each program and each case meets each
// original without running all 60 combinations. The list comes last: a word processor keeps list
// formatting in an emptied document. The word processor gets no image: once an image has been on
// the clipboard it asks for it again after the clipboard changed and then takes no paste at all,
// with or without us.
TEST_F(ProgramsPasteE2E, EveryProgramEveryCase) {
    const std::vector<Program> programs = {
        {"mousepad", "Mousepad", ReadBack::copy_all, 0.5},
        {"featherpad", "FeatherPad", ReadBack::copy_all, 0.5},
        {"xterm", "XTerm", ReadBack::terminal, 0.3},
        {"lxterminal", "Lxterminal", ReadBack::terminal, 0.5},
        {"writer", "libreoffice-writer", ReadBack::rich_copy, 2.0},
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"accents and symbols", "Crème brûlée for Zoë: 20 € — naïve “quotes”, ½ ✓ & <tags> 'too'"},
        {"several lines", "First line.\nSecond line, a little longer.\nThird."},
        {"5,000 characters", long_text()},
        {"a dictated list", "Shopping:\n1. eggs\n2. milk\n3. bread"},
    };
    std::string png = png_bytes(dir_.path());
    ASSERT_FALSE(png.empty()) << "ImageMagick made no PNG";
    const std::vector<Original> originals = {
        {"text",
         {{"UTF8_STRING", "the person's own words, ünïcode ✓"},
          {"text/plain;charset=utf-8", "the person's own words, ünïcode ✓"}}},
        {"a PNG image", {{"image/png", png}}},
        {"HTML and text",
         {{"text/html", "<meta charset=\"utf-8\"><b>Bold</b> and <i>italic</i> — ✓"},
          {"UTF8_STRING", "Bold and italic — ✓"},
          {"text/plain;charset=utf-8", "Bold and italic — ✓"}}},
    };

    const char* only = std::getenv("AMBREL_TEST_PROGRAM");  // one program, when looking into it
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const Program& p = programs[i];
        if (only && p.name != only) continue;
        Spawned proc;
        ASSERT_NO_FATAL_FAILURE(launch(proc, p));
        for (std::size_t j = 0; j < cases.size(); ++j) {
            const auto& [case_name, dictated] = cases[j];
            std::size_t pick = (2 * i + j) % originals.size();
            if (p.read == ReadBack::rich_copy && pick == 1) pick = j % 2 == 0 ? 0 : 2;
            const Original& o = originals[pick];
            std::string where = p.name + ", " + case_name + ", clipboard held " + o.name;
            SCOPED_TRACE(where);

            Spawned owner;
            std::vector<std::string> args = {"own"};
            for (std::size_t k = 0; k < o.formats.size(); ++k) {
                auto f = dir_ / ("format" + std::to_string(k));
                test::write_text(f, o.formats[k].second);
                args.push_back(o.formats[k].first + "=" + f.string());
            }
            ASSERT_NO_FATAL_FAILURE(start_clip_helper(owner, args));

            ASSERT_TRUE(paster_->type_text(
                dictated, [] { return false; }, [] { return false; }));
            ASSERT_TRUE(wait_until([&] { return !paster_->restore_pending(); }, RESTORE_SECS + 12))
                << "the program never took the words";
            EXPECT_EQ(owner.line(5).value_or(""), "lost") << "the person's program still holds the clipboard";
            expect_clipboard_is(o, where);

            std::string want = lf(make_payload(dictated).text);
            std::string got;
            wait_until([&] { return (got = landed(p)) == want; }, p.read == ReadBack::terminal ? 5 : 0);
            EXPECT_EQ(got, want);
            if (p.read == ReadBack::rich_copy && case_name == "a dictated list") {
                std::string html = clipboard_as("text/html");
                html.erase(std::remove(html.begin(), html.end(), '\0'), html.end());
                EXPECT_NE(html.find("<ol"), std::string::npos)
                    << "a live numbered list in the document: "
                    << html.substr(html.find("<body") == std::string::npos ? 0 : html.find("<body"), 600);
            }
            clear(p);
        }
    }
}

// xterm pastes with Shift+Insert from PRIMARY: the words go there too, and once they are taken the
// person's own selection comes back as their clipboard does.
TEST_F(ProgramsPasteE2E, AShiftInsertPastePutsThePersonsSelectionBack) {
    const Program p{"xterm", "XTerm", ReadBack::terminal, 0.3};
    Spawned proc;
    ASSERT_NO_FATAL_FAILURE(launch(proc, p));
    other_program_copies("the person's clipboard");
    test::write_text(dir_ / "selection.txt", "the person's selection");
    std::string take = "xclip -selection primary -i '" + (dir_ / "selection.txt").string() + "'";
    ASSERT_EQ(std::system(take.c_str()), 0);
    auto primary = [&] {
        auto f = dir_ / "primary.bin";
        std::filesystem::remove(f);
        std::string cmd = "timeout 5 xclip -selection primary -o -t UTF8_STRING > '" + f.string() + "' 2>/dev/null";
        return std::system(cmd.c_str()) == 0 ? test::read_text(f) : std::string("<unreadable>");
    };
    ASSERT_TRUE(wait_until([&] { return primary() == "the person's selection"; }, 3.0));

    ASSERT_TRUE(paster_->type_text(
        "typed with shift insert", [] { return false; }, [] { return false; }));
    ASSERT_EQ(paster_->last_keys(), PasteKeys::shift_insert);
    ASSERT_TRUE(wait_until([&] { return !paster_->restore_pending(); }, RESTORE_SECS + UNREAD_GIVE_UP + 3));
    EXPECT_EQ(paster_->paste_end(), PasteEnd::taken);
    std::string got;
    wait_until([&] { return (got = landed(p)) == "typed with shift insert "; }, 5);
    EXPECT_EQ(got, "typed with shift insert ");
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "the person's clipboard");
    EXPECT_EQ(primary(), "the person's selection") << "the selection went with the words";
}

TEST_F(ProgramsPasteE2E, AShiftStillDownIsWaitedFor) {
    Target box(dir_ / "box.txt");
    other_program_copies("mine");
    ASSERT_NO_FATAL_FAILURE(box.start());
    x11::PersonKeys person;
    person.key(vk::LSHIFT, true);
    std::atomic<bool> done{false};
    std::thread t([&] {
        paster_->type_text(
            "shifted words", [] { return false; }, [] { return false; });
        done = true;
    });
    pause(1.0);
    EXPECT_FALSE(done.load()) << "pasted with Shift down: Ctrl+Shift+V";
    EXPECT_EQ(box.text(), "");
    person.key(vk::LSHIFT, false);
    t.join();
    EXPECT_TRUE(box.wait_text("shifted words ")) << "box holds: " << box.text();
    ASSERT_TRUE(wait_until([&] { return !paster_->restore_pending(); }, RESTORE_SECS + 6));
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "mine");
}

namespace {

std::string cli_path() {
    const char* cli = std::getenv("AMBREL_CLI");
    return cli ? cli : "ambrel-cli";
}

}  // namespace

TEST_F(ProgramsPasteE2E, TheCommandWithoutAClipboardManagerKeepsTheClipboardUntilAnotherProgramCopies) {
    Target box(dir_ / "box.txt");
    ASSERT_NO_FATAL_FAILURE(box.start());
    Original o{"HTML and text", {{"text/html", "<p>mine</p>"}, {"UTF8_STRING", "mine"}}};
    Spawned owner;
    test::write_text(dir_ / "h", o.formats[0].second);
    test::write_text(dir_ / "t", o.formats[1].second);
    ASSERT_NO_FATAL_FAILURE(start_clip_helper(
        owner, {"own", "text/html=" + (dir_ / "h").string(), "UTF8_STRING=" + (dir_ / "t").string()}));

    Spawned cli;
    ASSERT_NO_FATAL_FAILURE(
        cli.start({cli_path(), "paste", "--keep", "120", "from", "the", "command", "line"}));
    EXPECT_TRUE(cli.line(30).value_or("").starts_with("pasted into")) << "no report of the paste";
    EXPECT_TRUE(box.wait_text("from the command line ")) << "box holds: " << box.text();
    EXPECT_EQ(owner.line(5).value_or(""), "lost");
    owner.stop();  // the person's program is gone: the clipboard lives in the command
    pause(1.0);
    EXPECT_TRUE(cli.running()) << "the command ended and took the person's clipboard with it";
    expect_clipboard_is(o, "served by the command");

    other_program_copies("copied later");
    EXPECT_EQ(cli.wait_exit(10).value_or(-1), 0) << "the command stays after another program copied";
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "copied later");
}

// Stopped (SIGTERM) while it keeps the person's clipboard and no manager runs: a keeper process of
// its own takes the clipboard over and outlives the command, until another program copies.
TEST_F(ProgramsPasteE2E, TheCommandStoppedWhileKeepingHandsTheClipboardToAKeeper) {
    Target box(dir_ / "box.txt");
    ASSERT_NO_FATAL_FAILURE(box.start());
    Original o{"HTML and text", {{"text/html", "<p>kept</p>"}, {"UTF8_STRING", "kept"}}};
    Spawned owner;
    test::write_text(dir_ / "h", o.formats[0].second);
    test::write_text(dir_ / "t", o.formats[1].second);
    ASSERT_NO_FATAL_FAILURE(start_clip_helper(
        owner, {"own", "text/html=" + (dir_ / "h").string(), "UTF8_STRING=" + (dir_ / "t").string()}));

    Spawned cli;
    ASSERT_NO_FATAL_FAILURE(cli.start({cli_path(), "paste", "--keep", "120", "stopped", "while", "keeping"}));
    EXPECT_TRUE(cli.line(30).value_or("").starts_with("pasted into")) << "no report of the paste";
    EXPECT_TRUE(box.wait_text("stopped while keeping ")) << "box holds: " << box.text();
    EXPECT_EQ(owner.line(5).value_or(""), "lost");
    owner.stop();
    pause(1.0);
    ASSERT_TRUE(cli.running());
    cli.signal(SIGTERM);
    EXPECT_EQ(cli.wait_exit(10).value_or(-1), 0) << "a stop is a normal end";
    expect_clipboard_is(o, "kept after the command ended");

    other_program_copies("copied later");  // the keeper lets go
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "copied later");
}

TEST_F(ProgramsPasteE2E, TheCommandHandsTheClipboardToTheClipboardManager) {
    Spawned manager;
    ASSERT_NO_FATAL_FAILURE(start_clip_helper(manager, {"manager"}));
    Target box(dir_ / "box.txt");
    ASSERT_NO_FATAL_FAILURE(box.start());
    other_program_copies("the person's words");

    Spawned cli;
    ASSERT_NO_FATAL_FAILURE(cli.start({cli_path(), "paste", "handed", "over"}));
    EXPECT_TRUE(cli.line(30).value_or("").starts_with("pasted into"));
    EXPECT_TRUE(box.wait_text("handed over ")) << "box holds: " << box.text();
    EXPECT_EQ(cli.wait_exit(15).value_or(-1), 0)
        << "the command waits although a manager keeps the clipboard";
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "the person's words") << "the clipboard went with the command";
}

TEST_F(ProgramsPasteE2E, AHungClipboardOwnerDoesNotStopTheWords) {
    Spawned hung;
    test::write_text(dir_ / "t", "never given");
    ASSERT_NO_FATAL_FAILURE(start_clip_helper(hung, {"freeze", "UTF8_STRING=" + (dir_ / "t").string()}));
    Target box(dir_ / "box.txt");
    ASSERT_NO_FATAL_FAILURE(box.start());
    ASSERT_TRUE(paster_->type_text(
        "words despite it", [] { return false; }, [] { return false; }));
    EXPECT_TRUE(box.wait_text("words despite it ")) << "box holds: " << box.text();
    // Nothing of the hung program's could be kept: the words stay, nothing is put back.
    ASSERT_TRUE(wait_until([&] { return !paster_->restore_pending(); }, RESTORE_SECS + 6));
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "words despite it ");
}
