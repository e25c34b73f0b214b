// Project files: the example loads into the project it describes, a saved project loads back to
// the same document and builds the same disc, a file that does not match its inputs names every
// mismatch, and the documents satisfy the committed schema.

#include "project/project_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "foundation/file.h"
#include "foundation/messages.h"
#include "project/safe_files.h"
#include "support.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

std::string Docs(const std::string& relative) {
    return std::string(VX_FIXTURES) + "/../../docs/" + relative;
}

// The example's folder: the fixture disc as disc/BDMV and the inputs it names.
struct ExampleFolder {
    test::TempDir dir;
    std::string project;

    ExampleFolder() {
        test::MakeDemoProjectFolder(dir);
        project = dir / "project.json";
        fs::copy_file(test::DemoProjectPath(), project);
    }
};

const CBdButton* Button(const CVxIgObject& menu, int page, int id) {
    return menu.OnlyDisplaySet()->GetAt(page)->FindButton(id);
}

// The schema is checked with Debian's python3-jsonschema, an independent validator.
std::string Validate(const std::string& document) {
    const std::string command =
        "/usr/bin/python3 -c \"import json, sys, jsonschema; "
        "jsonschema.Draft202012Validator(json.load(open(sys.argv[1]))).validate("
        "json.load(open(sys.argv[2]))); print('valid')\" " +
        test::ShellQuote(Docs("project.schema.json")) + " " + test::ShellQuote(document);
    return test::CommandOutput(command, true);
}

TEST(ProjectFile, ExampleLoadsIntoTheProjectItDescribes) {
    ExampleFolder example;
    CVxObject project;
    MessageCapture messages;
    ASSERT_TRUE(LoadProjectFile(example.project, project))
        << (messages.Texts().empty() ? "" : messages.Texts()[0]);
    EXPECT_EQ(project.MainPlaylist, 1);
    EXPECT_EQ(project.BdmvPath, example.dir / "disc/BDMV/");
    // The logo and the background: the stream file's video only.
    for (const CStoryObject* story : {static_cast<CStoryObject*>(&project.Logo),
                                      static_cast<CStoryObject*>(&project.TopMenu->Background)}) {
        ASSERT_EQ(story->TrackList.size(), 2u);
        EXPECT_TRUE(story->TrackList[0].Checked);
        EXPECT_FALSE(story->TrackList[1].Checked);
    }
    const CVxIgObject& top = *project.TopMenu;
    ASSERT_NE(top.OnlyDisplaySet(), nullptr);
    EXPECT_EQ(top.OnlyDisplaySet()->GetCount(), 2);
    EXPECT_EQ(top.OnlyDisplaySet()->UserInterfaceModel, 0);
    ASSERT_EQ(project.Episodes.GetCount(), 1);
    const CTitleStoryObject& episode = *project.Episodes.GetAt(0);
    EXPECT_EQ(episode.GetName(), "Making of");
    EXPECT_EQ(Button(top, 0, 0)->GetType(), buttonNewVersion);
    EXPECT_EQ(Button(top, 0, 2)->GetType(), buttonEpisode);
    EXPECT_EQ(Button(top, 0, 2)->Parameters[0], episode.GetId());
    EXPECT_EQ(Button(top, 0, 3)->Parameters[0], 1);
    const CVxIgObject& popup = *project.PopupMenu;
    EXPECT_EQ(popup.OnlyDisplaySet()->UserInterfaceModel, 1);
    EXPECT_EQ(popup.OnlyDisplaySet()->UserTimeOutDuration, 720000u);
    EXPECT_EQ(Button(popup, 0, 1)->GetType(), buttonAudio);
    EXPECT_EQ(Button(popup, 0, 1)->Parameters[0], 1);
    EXPECT_EQ(Button(popup, 0, 3)->GetType(), buttonSubtitle);
    // The episode: the stream's video, the commentary in German, the subtitles.
    ASSERT_EQ(episode.TrackList.size(), 4u);
    EXPECT_FALSE(episode.TrackList[1].Checked);
    EXPECT_EQ(episode.TrackList[2].Track->GetLanguageText(), "deu");
    EXPECT_TRUE(project.Validate());
}

TEST(ProjectFile, SavedProjectLoadsBackAndBuildsTheSameDisc) {
    ExampleFolder example;
    CVxObject first;
    ASSERT_TRUE(LoadProjectFile(example.project, first));
    // What the desktop application edits on a button: a neighbour the user changed is kept
    // (the computed ones are not written), and so are a new name, the auto action, a sound of
    // its own and a button overlap group added to a page.
    CPage* page = first.TopMenu->OnlyDisplaySet()->GetAt(0);
    CBdButton* newVersion = page->FindButton(0);
    newVersion->Neighbors.Buttons[CNeighborInfo::kUp].Set(page->FindButton(2));
    // A neighbour the import gave, cleared by hand, stays cleared.
    const char* cleared = nullptr;
    for (size_t d : {CNeighborInfo::kDown, CNeighborInfo::kLeft, CNeighborInfo::kRight})
        if (cleared == nullptr && newVersion->Neighbors.Buttons[d].Ptr != nullptr) {
            newVersion->Neighbors.Buttons[d].Set(nullptr);
            cleared = d == CNeighborInfo::kDown   ? "down"
                      : d == CNeighborInfo::kLeft ? "left"
                                                  : "right";
        }
    ASSERT_NE(cleared, nullptr);
    // Pages and groups keep the names the user gives them, imported or added.
    page->SetName("Start");
    page->GetAt(0)->SetName("Main choices");
    newVersion->SetName("Play it");
    newVersion->AutoActionFlag = 1;
    newVersion->States[CBdButton::kActivated].SoundId = 0;
    CBog* added = first.TopMenu->AddBog(1);
    ASSERT_NE(added, nullptr);
    CBdButton* addedButton = added->GetAt(0);
    addedButton->SetName("Extra");
    // A Chapter button: the title by its playlist and the mark.
    addedButton->SetType(buttonChapter);
    addedButton->Parameters = {1, 0, 0, 0};
    added->SetName("Extras");
    first.TopMenu->Animation = {6, false};
    const std::string saved = example.dir / "saved.json";
    ASSERT_TRUE(SaveProjectFile(saved, first));
    const Json document = Json::parse(ReadWholeFile(saved));
    const Json& edited = document["top_menu"]["buttons"][0];
    EXPECT_EQ(edited["neighbours"], Json({{"up", 2}, {cleared, -1}}));
    EXPECT_EQ(document["top_menu"]["pages"], Json::array({{{"page", 0}, {"name", "Start"}}}));
    const int addedIndex = first.TopMenu->OnlyDisplaySet()->GetAt(1)->IndexOf(added);
    EXPECT_EQ(document["top_menu"]["groups"],
              Json::array({{{"page", 0}, {"group", 0}, {"name", "Main choices"}},
                           {{"page", 1}, {"group", addedIndex}, {"name", "Extras"}}}));
    EXPECT_EQ(edited["name"], "New Version");
    EXPECT_EQ(edited["rename"], "Play it");
    EXPECT_EQ(edited["auto_action"], true);
    EXPECT_EQ(edited["sounds"], Json({{"activated", 0}}));
    EXPECT_EQ(document["top_menu"]["new_bogs"], Json::array({1}));
    const Json& buttons = document["top_menu"]["buttons"];
    const auto chapter = std::find_if(buttons.begin(), buttons.end(),
                                      [](const Json& b) { return b["type"] == "Chapter"; });
    ASSERT_NE(chapter, buttons.end());
    EXPECT_EQ((*chapter)["title"], 1);
    EXPECT_EQ((*chapter)["mark"], 0);
    EXPECT_FALSE(chapter->contains("parameter"));
    EXPECT_EQ(document["top_menu"]["animation"], Json({{"fps", 6.0}, {"repeat", false}}));
    EXPECT_FALSE(document["popup_menu"].contains("animation"));  // the default
    const Json& untouched = document["top_menu"]["buttons"][1];
    for (const char* key : {"neighbours", "rename", "auto_action", "sounds"})
        EXPECT_FALSE(untouched.contains(key)) << key;
    EXPECT_EQ(Validate(saved), "valid\n");

    CVxObject second;
    ASSERT_TRUE(LoadProjectFile(saved, second));
    EXPECT_EQ(ProjectToJson(second, example.dir.Path()), document);

    const std::string a = example.dir / "a/BDMV", b = example.dir / "b/BDMV";
    for (const std::string& dest : {a, b}) {
        ASSERT_TRUE(CopyDiscFolder(example.dir / "disc/BDMV", dest));
    }
    ASSERT_TRUE(first.Build(a));
    ASSERT_TRUE(second.Build(b));
    const auto built = test::TakeSnapshot(a), again = test::TakeSnapshot(b);
    ASSERT_EQ(built.size(), again.size());
    for (const auto& [name, data] : built) {
        auto it = again.find(name);
        ASSERT_NE(it, again.end()) << name;
        EXPECT_TRUE(it->second == data) << name << " differs";
    }
}

// A video file's tracks as a project file names them: the video and audio by the PIDs of the
// stream file the video file was once converted into (video 0x1011, audio from 0x1100, in the
// file's order), the subtitles by no PID, in their order. An episode saved so, with ticks and
// languages changed, loads with each on its own track, and saved again it reads the same.
TEST(ProjectFile, VideoFileTracksKeepTheirTicksAndLanguages) {
    ExampleFolder example;
    fs::copy_file(test::VideoInputs() + "/tracks.mkv", example.dir / "inputs/film.mkv");
    const Json tracks = Json::parse(R"([
        {"file": "inputs/film.mkv", "pid": 4113, "checked": true},
        {"file": "inputs/film.mkv", "pid": 4352, "checked": false, "language": "ita"},
        {"file": "inputs/film.mkv", "pid": 4353, "checked": true, "language": "kor"},
        {"file": "inputs/film.mkv", "checked": false, "language": "eng"},
        {"file": "inputs/film.mkv", "checked": true, "language": "fra"}])");
    Json document = Json::parse(ReadWholeFile(example.project));
    document["episodes"][0]["files"] = Json::array({"inputs/film.mkv"});
    document["episodes"][0]["tracks"] = tracks;
    const std::string dump = document.dump();
    WriteWholeFile(example.project, std::vector<uint8_t>(dump.begin(), dump.end()));

    // The file's own languages: Italian and Japanese audio, English and Spanish subtitles.
    struct Row {
        int pid;
        bool checked;
        const char* language;
    };
    const Row rows[] = {
        {0x1011, true, ""}, {0x1100, false, "ita"}, {0x1101, true, "kor"},
        {-1, false, "eng"}, {-1, true, "fra"},
    };
    CVxObject first;
    {
        MessageCapture messages;
        ASSERT_TRUE(LoadProjectFile(example.project, first))
            << (messages.Texts().empty() ? "" : messages.Texts()[0]);
    }
    const CTitleStoryObject& episode = *first.Episodes.GetAt(0);
    ASSERT_EQ(episode.TrackList.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const SStoryTrack& track = episode.TrackList[i];
        EXPECT_EQ(track.SourcePid, rows[i].pid);
        EXPECT_EQ(track.Checked, rows[i].checked);
        if (i > 0) {  // the video has no language
            EXPECT_EQ(track.Track->GetLanguageText(), rows[i].language);
        }
    }

    const std::string saved = example.dir / "saved.json";
    ASSERT_TRUE(SaveProjectFile(saved, first));
    const Json again = Json::parse(ReadWholeFile(saved));
    EXPECT_EQ(again["episodes"][0]["tracks"], tracks);
    CVxObject second;
    ASSERT_TRUE(LoadProjectFile(saved, second));
    EXPECT_EQ(ProjectToJson(second, example.dir.Path()), again);
}

TEST(ProjectFile, EveryMismatchIsNamed) {
    ExampleFolder example;
    Json document = Json::parse(ReadWholeFile(example.project));
    document["top_menu"]["buttons"][0]["name"] = "Bonus";
    document["top_menu"]["buttons"][1]["id"] = 40;
    document["top_menu"]["buttons"].push_back({{"page", 0}, {"id", 1}, {"episode", "Outtakes"}});
    document["popup_menu"]["language"] = "xyz";
    document["episodes"][0]["files"].push_back("inputs/missing.ac3");
    document["episodes"][0]["tracks"].push_back({{"file", "inputs/episode.m2ts"}, {"pid", 99}});
    CVxObject project;
    MessageCapture messages;
    EXPECT_FALSE(LoadProjectJson(document, example.dir.Path(), project));
    ASSERT_EQ(messages.Texts().size(), 1u);
    const std::string& text = messages.Texts()[0];
    for (const std::string& part : {
             std::string("Top Menu, page 0, button 2: named \"Episode\" in the PSD, not \"Bonus\""),
             std::string("Top Menu, page 0, button 40: no such button in"),
             std::string("Top Menu, page 0, button 1: no episode \"Outtakes\""),
             std::string("Popup Menu: \"xyz\" is no ISO 639-2 language code"),
             std::string("Making of: " + example.dir / "inputs/missing.ac3" + " cannot be added"),
             std::string("Making of: no track 99 of " + example.dir / "inputs/episode.m2ts"),
         }) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\nin:\n" << text;
    }

    // Files that are no project.
    MessageCapture others;
    EXPECT_FALSE(LoadProjectJson(Json{{"version", 2}}, example.dir.Path(), project));
    EXPECT_FALSE(LoadProjectFile(example.dir / "none.json", project));
    EXPECT_EQ(others.Texts()[0], "This is no Vexilla project file of version 1. ");
}

// Hostile files are refused with a reason, not crashed on or taken with a wrapped number: every
// number is checked against its field before it is converted, a file nested deeper than any
// project is refused before it is parsed, and a path that is not a regular file (a FIFO would
// make the reader wait for ever) is refused.
TEST(ProjectFile, HostileValuesAreRefusedWithAReason) {
    ExampleFolder example;
    const Json base = Json::parse(ReadWholeFile(example.project));
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        const char* reason;  // in the message
    };
    const Case cases[] = {
        {"a main playlist of 1e30", [](Json& d) { d["main_playlist"] = 1e30; },
         "main_playlist: 1e+30 is not a whole number from -1 to 99999"},
        {"a main playlist past 32 bits", [](Json& d) { d["main_playlist"] = 4294967297LL; },
         "main_playlist: 4294967297 is not a whole number from -1 to 99999"},
        {"a pop-up time-out that would wrap to a short one",
         [](Json& d) { d["popup_menu"]["interface"]["timeout"] = 47722; },
         "timeout: 47722 is not a number from 0.0 to 186.41"},
        {"a negative pop-up time-out",
         [](Json& d) { d["popup_menu"]["interface"]["timeout"] = -1; }, "timeout: -1"},
        {"a button id past the format's",
         [](Json& d) { d["top_menu"]["buttons"][0]["id"] = 70000; },
         "id: 70000 is not a whole number from -1 to 8159"},
        {"a neighbour of -2",
         [](Json& d) {
             d["top_menu"]["buttons"][0]["neighbours"] = {{"up", -2}};
         },
         "up: -2 is not a whole number from -1 to 8159"},
        {"a sound past 255", [](Json& d) { d["top_menu"]["selected_sound"] = 256; },
         "selected_sound: 256 is not a whole number from -1 to 255"},
        {"a track PID past 13 bits",
         [](Json& d) { d["episodes"][0]["tracks"][0]["pid"] = 1 << 20; },
         "pid: 1048576 is not a whole number from -1 to 8191"},
        {"a parameter past 32 bits",
         [](Json& d) { d["top_menu"]["buttons"][1]["parameter"] = 1e12; },
         "parameter: 1000000000000.0 is not a whole number"},
        {"a time to play the original after past 16 bits",
         [](Json& d) { d["top_menu"]["original_after_seconds"] = 65536; },
         "original_after_seconds: 65536 is not a whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json document = base;
        c.change(document);
        CVxObject project;
        MessageCapture messages;
        EXPECT_FALSE(LoadProjectJson(document, example.dir.Path(), project));
        ASSERT_EQ(messages.Texts().size(), 1u);
        EXPECT_NE(messages.Texts()[0].find(c.reason), std::string::npos) << messages.Texts()[0];
    }

    // 100,000 levels deep: refused before it is parsed (a parser or a copy that followed the
    // nesting would overflow the stack).
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    test::WriteFile(example.dir / "deep.json", std::vector<uint8_t>(deep.begin(), deep.end()));
    CVxObject project;
    MessageCapture messages;
    EXPECT_FALSE(LoadProjectFile(example.dir / "deep.json", project));
    ASSERT_EQ(messages.Texts().size(), 1u);
    EXPECT_NE(messages.Texts()[0].find("nested more than 64 levels deep"), std::string::npos)
        << messages.Texts()[0];

    // A FIFO as the PSD: refused at once, not waited on.
    ASSERT_EQ(::mkfifo((example.dir / "fifo.psd").c_str(), 0600), 0);
    Json fifo = base;
    fifo["top_menu"]["psd"] = "fifo.psd";
    MessageCapture fifoMessages;
    CVxObject waiting;
    EXPECT_FALSE(LoadProjectJson(fifo, example.dir.Path(), waiting));
    ASSERT_EQ(fifoMessages.Texts().size(), 1u);
    EXPECT_NE(fifoMessages.Texts()[0].find("This is not a regular file."), std::string::npos)
        << fifoMessages.Texts()[0];
}

TEST(ProjectFile, DocumentsSatisfyTheSchema) {
    ExampleFolder example;
    EXPECT_EQ(Validate(Docs("examples/demo-project.json")), "valid\n");
    CVxObject project;
    ASSERT_TRUE(LoadProjectFile(example.project, project));
    ASSERT_TRUE(SaveProjectFile(example.dir / "saved.json", project));
    EXPECT_EQ(Validate(example.dir / "saved.json"), "valid\n");
    // The validator does catch a fault.
    Json wrong = Json::parse(ReadWholeFile(example.project));
    wrong["popup_menu"]["buttons"][0]["type"] = "Scene";
    test::WriteFile(example.dir / "wrong.json", [&] {
        const std::string text = wrong.dump();
        return std::vector<uint8_t>(text.begin(), text.end());
    }());
    EXPECT_NE(Validate(example.dir / "wrong.json").find("ValidationError"), std::string::npos);
}

// Loading the PSD again into a menu the author worked on keeps each button's settings where the
// new PSD has a button of that name on that page, and names the others.
TEST(ProjectFile, APsdLoadedAgainKeepsTheButtonsSettings) {
    CVxObject project;
    ASSERT_TRUE(project.Open(test::Fixture("disc-avc1080p24-ac3/BDMV")));
    CVxIgObject& menu = *project.TopMenu;
    const std::string psd = test::Fixture("psd/menus/top-menu-1080.psd");
    ASSERT_TRUE(ImportMenuPsd(menu, psd));
    // The author's settings on page 0: the second button ("Original Version") becomes a Page
    // button with sounds and an Up neighbour of its own; the first page's buttons by name.
    CPage& page = *menu.OnlyDisplaySet()->GetAt(0);
    CBdButton* button = page.GetAt(1)->GetAt(0);
    CBdButton* target = page.GetAt(page.GetCount() - 1)->GetAt(0);
    button->SetType(buttonPage);
    button->Parameters[0] = 1;
    button->AutoActionFlag = 1;
    button->States[CBdButton::kActivated].SoundId = 3;
    button->Neighbors.Buttons[CNeighborInfo::kUp].Set(target);
    const std::string name = button->GetName(), targetName = target->GetName();

    struct Case {
        const char* what;
        std::string psd;
        bool kept;
    };
    for (const Case& c : {Case{"the same PSD", psd, true},
                          Case{"a PSD without such buttons",
                               test::Fixture("psd/menus/popup-menu-1080.psd"), false}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> notKept;
        ASSERT_TRUE(ReloadMenuPsd(menu, c.psd, notKept));
        if (!c.kept) {
            EXPECT_NE(std::find(notKept.begin(), notKept.end(), "page 0, button \"" + name + "\""),
                      notKept.end());
            continue;
        }
        EXPECT_TRUE(notKept.empty());
        const CPage& again = *menu.OnlyDisplaySet()->GetAt(0);
        const CBdButton* kept = again.GetAt(1)->GetAt(0);
        EXPECT_EQ(kept->GetName(), name);
        EXPECT_EQ(kept->GetType(), buttonPage);
        EXPECT_EQ(kept->Parameters[0], 1);
        EXPECT_EQ(kept->AutoActionFlag, 1);
        EXPECT_EQ(kept->States[CBdButton::kActivated].SoundId, 3);
        ASSERT_NE(kept->Neighbors.Buttons[CNeighborInfo::kUp].Ptr, nullptr);
        EXPECT_EQ(kept->Neighbors.Buttons[CNeighborInfo::kUp].Ptr->GetName(), targetName);
        // A button nobody changed keeps what its name gives it.
        EXPECT_EQ(again.GetAt(0)->GetAt(0)->GetType(), buttonNewVersion);
    }
}

}  // namespace
}  // namespace vx
