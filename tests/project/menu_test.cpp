// Menus: the checks, the program each button type gets, sounds and interface model, and how a
// menu clip is attached to a playlist as a sub path.

#include "project/menu.h"

#include <gtest/gtest.h>

#include "bdmv/nav_command.h"
#include "bdmv/nav_disasm.h"
#include "command_texts.h"
#include "foundation/messages.h"

namespace vx {
namespace {

using test::Assembled;
using test::Texts;

// A menu of one epoch, one display set and one page with the given number of buttons, each in
// its own group.
CBdButton* AddButtons(CMenuIgObject& menu, int count, CBdButton** first = nullptr) {
    // Reuses the first epoch, display set and page when they exist, so repeated calls add buttons
    // to the same page and never create a second epoch or set.
    CEpoch* epoch = menu.GetCount() ? menu.GetAt(0) : menu.NewEpoch();
    CDisplaySet* set = epoch->GetCount() ? epoch->GetAt(0) : epoch->NewDisplaySet();
    CPage* page = set->GetCount() ? set->GetAt(0) : set->NewPage();
    CBdButton* last = nullptr;
    for (int i = 0; i < count; ++i) {
        // Each button gets a new group of its own, so a page with three buttons ends up with three
        // groups of one button each.
        last = page->NewBog()->NewButton();
        last->SetName("Button " + std::to_string(i));
        if (first && i == 0)
            *first = last;
    }
    // With count 0 this returns nullptr and leaves *first untouched.
    return last;
}

TEST(MenuCommands, EveryButtonTypeInTopAndPopupMenu) {
    // The expected popup program for an Audio button: it sets GPR2011, reads PSR2 into GPR2012,
    // masks it, and branches on its value before one of the two SetStream lines.
    const std::vector<std::string> audioProgram = {
        "Set GPR2011 = 1",
        "Set GPR2012 = PSR2",
        "Set GPR2012 & -2147479553",  // 0x80000FFF
        "If GPR2012 < -2147483648",   // 0x80000000
        "Set GPR2012 = 0",
        "If GPR2012 >= -2147483648",
        "Set GPR2012 & 4095",
        "If GPR2012 == 0",
        "GoTo 11",
        "SetStream GPR2011 GPR2012 1 X X",
        "Break",
        "SetStream GPR2011 X 0 X X",
    };
    struct Case {
        uint8_t type;
        int parameter;
        bool popup;
        std::vector<std::string> commands;
        int mark = 0;  // a Chapter button's second parameter
    };
    const Case cases[] = {
        {buttonImageOnly, 0, false, {}},
        {buttonNewVersion, 0, false, {"Set GPR2010 = 1", "TerminatePlaylist"}},
        {buttonOriginalVersion, 0, true, {"Set GPR2010 = 0", "TerminatePlaylist"}},
        {buttonTopMenu, 0, true, {"Set GPR2010 = 1", "TerminatePlaylist"}},
        {buttonPopupMenuOff, 0, true, {"PopUpMenuOff"}},
        {buttonEpisode, 7, false, {"CallTitle 4"}},  // episode 7 is title 4
        {buttonPage, 2, false, {"SetButtonPage 0 2 1"}},
        {buttonAudio, 0, false, {"Set GPR2011 = 1"}},
        {buttonAudio, 0, true, audioProgram},
        {buttonSubtitle, 2, false, {"Set GPR2012 = 3"}},
        {buttonSubtitle,
         2,
         true,
         {"Set GPR2012 = 3", "Set GPR2011 = PSR1", "SetStream GPR2011 GPR2012 1 X X"}},
        // "Off" is recorded in the top menu and keeps the player's stream with its display
        // flag cleared in the popup.
        {buttonSubtitle, kSubtitleOffParameter, false, {"Set GPR2012 = 4095"}},
        {buttonSubtitle,
         kSubtitleOffParameter,
         true,
         {"Set GPR2012 = PSR2", "Set GPR2012 & 4095", "SetStream X GPR2012 0 X X",
          "Set GPR2012 = 4095"}},
        // A button may not change the playlist: both record the choice for the disc program.
        {buttonTitle,
         3,
         false,
         {"Set GPR2010 = 4", "Set GPR2014 = 3", "Set GPR2015 = 0", "TerminatePlaylist"},
         7},  // a Title button ignores a mark
        {buttonChapter,
         3,
         true,
         {"Set GPR2010 = 4", "Set GPR2014 = 3", "Set GPR2015 = 7", "TerminatePlaylist"},
         7},
    };
    // Each case builds a fresh menu, so no command from an earlier case can leak into a later one.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ButtonTypeName(c.type)) + (c.popup ? " in the popup" : ""));
        CVxIgObject menu;
        menu.Popup = c.popup;
        // Only episode 7 has a title (4); any other id returns -1, the value the generator treats
        // as a button without a link.
        menu.EpisodeTitle = [](int32_t id) { return id == 7 ? 4 : -1; };
        CBdButton* button = AddButtons(menu, 1);
        button->SetType(c.type);
        button->Parameters[0] = c.parameter;
        button->Parameters[kMarkParameter] = c.mark;
        // The Nop placed on the button beforehand would show up in the compared texts if
        // generation appended to the list instead of rebuilding it.
        CNavCmd stale;
        ASSERT_TRUE(ParseCommand("Nop", stale));
        button->Commands.Add(stale);  // a build always starts from an empty list
        // Generation of a valid button must raise no message at all, not even a warning.
        MessageCapture messages;
        ASSERT_TRUE(menu.GenerateCommands());
        EXPECT_TRUE(messages.Texts().empty());
        EXPECT_EQ(Texts(button->Commands), Assembled(c.commands));
    }
}

TEST(MenuCommands, EpisodeWithoutLinkStopsTheGeneration) {
    CVxIgObject menu;
    menu.EpisodeTitle = [](int32_t) { return -1; };
    CBdButton* first = nullptr;
    // The first of the two buttons is New Version; the second, the one returned, is the Episode
    // button that has no title.
    CBdButton* episode = AddButtons(menu, 2, &first);
    first->SetType(buttonNewVersion);
    episode->SetType(buttonEpisode);
    episode->SetName("Bonus");
    MessageCapture messages;
    // The unlinked episode makes the whole generation fail with one message naming the button.
    EXPECT_FALSE(menu.GenerateCommands());
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"\"Bonus\" hasn't no link object! "});
    // The New Version button comes first and already holds its two commands (Set GPR2010 = 1,
    // TerminatePlaylist) when the failure stops the run.
    EXPECT_EQ(first->Commands.GetCount(), 2);
    // The failing button is left with an empty command list.
    EXPECT_EQ(episode->Commands.GetCount(), 0);

    // A menu without any epoch passes its check but has no program to generate.
    CVxIgObject empty;
    EXPECT_TRUE(empty.CheckMenu());
    // CheckMenu has nothing to object to in a menu with no epoch, yet GenerateCommands still
    // returns false for it.
    EXPECT_FALSE(empty.GenerateCommands());
}

TEST(MenuChecks, EpochsDisplaySetsAndBackgroundVideo) {
    struct Case {
        const char* what;
        int epochs, sets;
        bool background;
        std::string message;
    };
    const Case cases[] = {
        {"one epoch, one display set", 1, 1, false, ""},
        {"two epochs", 2, 1, false, "\"Top Menu\" can't have more than one Epoch! "},
        {"two display sets", 1, 2, false, "\"Top Menu\" can't have more than one DisplaySet! "},
        {"top menu without its background", 1, 1, true,
         std::string("Please set m2ts for Top Menu! ") + BackgroundWhere()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CVxIgObject menu;
        menu.SetName("Top Menu");
        // When the flag is set without any background story given, CheckMenu raises the m2ts
        // message.
        menu.UsesBackgroundStory = c.background;
        // Builds epochs × sets display sets, each holding one page with one group and one button,
        // so only the counts differ between cases.
        for (int e = 0; e < c.epochs; ++e) {
            CEpoch* epoch = menu.NewEpoch();
            for (int s = 0; s < c.sets; ++s)
                epoch->NewDisplaySet()->NewPage()->NewBog()->NewButton();
        }
        MessageCapture messages;
        // CheckMenu must return true exactly when no message is expected, and each failing case
        // raises a single message.
        EXPECT_EQ(menu.CheckMenu(), c.message.empty());
        if (c.message.empty()) {
            EXPECT_TRUE(messages.Texts().empty());
        } else {
            EXPECT_EQ(messages.Texts(), std::vector<std::string>{c.message});
        }
    }
}

TEST(MenuSettings, SoundsAndInterfaceModel) {
    CVxIgObject menu;
    CBdButton* first = nullptr;
    CBdButton* last = AddButtons(menu, 3, &first);
    // Sound slot 0 (selected) gets id 4 on every button, and slot 1 (activated) gets -1.
    menu.SetButtonSounds(0, 4);
    menu.SetButtonSounds(1, -1);
    for (CBdButton* button : {first, last}) {
        EXPECT_EQ(button->States[CBdButton::kSelected].SoundId, 4);
        // The -1 given for the activated sound is stored as 255. Checking the first and last of
        // three buttons shows that the setting reaches every group.
        EXPECT_EQ(button->States[CBdButton::kActivated].SoundId, 255);
    }
    // The second argument is scaled by 90000: 8 × 90000 = 720000, the expected
    // UserTimeOutDuration.
    menu.SetInterfaceModel(1, 8);
    const CDisplaySet* set = menu.OnlyDisplaySet();
    EXPECT_EQ(set->UserInterfaceModel, 1);
    EXPECT_EQ(set->UserTimeOutDuration, 720000u);
    // The same display set pointer is read again, because SetInterfaceModel changes the existing
    // set in place.
    menu.SetInterfaceModel(0, 0);
    EXPECT_EQ(set->UserInterfaceModel, 0);
}

// A playlist of two play items whose IG and secondary-video entries refer to sub paths.
void AddEntry(StnTable& table, uint16_t pid, uint8_t codingType, int subPath) {
    SStreamDesc desc;
    desc.pid = pid;
    desc.codingType = codingType;
    PRIMARY_STREAM_ENTRY* entry = table.AddStream(desc);
    ASSERT_NE(entry, nullptr);
    // A negative subPath leaves the entry on the main path. Otherwise it becomes a StreamType 2
    // entry that names the sub path and repeats its own PID as the sub clip's PID.
    if (subPath >= 0) {
        entry->StreamEntry.StreamType = 2;
        entry->StreamEntry.RefToSubPathID = uint8_t(subPath);
        entry->StreamEntry.RefToStreamPID_OfSubClip = pid;
    }
}

TEST(MenuSubPath, ReplacesIgSubPathsAndFollowsTheOthers) {
    struct Case {
        const char* what;
        std::vector<uint8_t> subPaths;
        std::vector<uint8_t> expected;
        int newIndex;
    };
    // From the types {3, 6, 3, 7}, both IG menu paths are dropped, the others keep their order as
    // {6, 7}, and the new IG path is appended at index 2. With no sub paths, the new one lands at
    // index 0.
    const Case cases[] = {
        {"sub paths 3, 6, 3, 7", {subPathIgMenu, 6, subPathIgMenu, 7}, {6, 7, subPathIgMenu}, 2},
        {"no sub path", {}, {subPathIgMenu}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MPLS playlist;
        for (uint8_t type : c.subPaths) {
            auto path = std::make_unique<SUB_PATH>();
            path->SubPathType = type;
            path->SubPlayItems.Add(std::make_unique<SUB_PLAY_ITEM>());
            playlist.SubPaths.Add(std::move(path));
        }
        for (int i = 0; i < 2; ++i) {
            auto item = std::make_unique<PLAY_ITEM>();
            AddEntry(item->Stn, 0x1011, 0x1B, -1);
            // The IG entry starts out pointing at sub path 0, which in the four-path case is an IG
            // path that gets removed.
            AddEntry(item->Stn, 0x1400, 0x91, 0);
            if (c.subPaths.size() == 4) {
                AddEntry(item->Stn, 0x1B00, 0x1B, 1);  // the type-6 sub path
                AddEntry(item->Stn, 0x1A00, 0xA1, 3);  // the type-7 sub path
            }
            playlist.PlayItems.Add(std::move(item));
        }
        CMenuIgObject menu;
        menu.GraphicsClipNumber = 12;
        menu.Language = 125;
        // The given in and out times come back halved as the sub play item's times: 900000 →
        // 450000 and 2700000 → 1350000.
        AddMenuSubPath(playlist, menu, 900000, 2700000);

        std::vector<uint8_t> types;
        for (const SUB_PATH* path : playlist.SubPaths.Children())
            types.push_back(path->SubPathType);
        EXPECT_EQ(types, c.expected);
        const SUB_PLAY_ITEM& added = *playlist.SubPaths.GetAt(c.newIndex)->SubPlayItems.GetAt(0);
        // The clip name starts with GraphicsClipNumber 12, zero-padded to five digits.
        EXPECT_EQ(std::string(added.ClipInformationFileName.data(), 5), "00012");
        EXPECT_EQ(added.InTime, 450000u);
        EXPECT_EQ(added.OutTime, 1350000u);
        for (const PLAY_ITEM* item : playlist.PlayItems.Children()) {
            // Each play item is left with exactly one IG entry, repointed at the new sub path, so
            // the entry is rewritten in place rather than added a second time.
            ASSERT_EQ(item->Stn.IG.GetCount(), 1);
            const PRIMARY_STREAM_ENTRY& ig = *item->Stn.IG.GetAt(0);
            EXPECT_EQ(ig.StreamEntry.StreamType, 2);
            EXPECT_EQ(ig.StreamEntry.RefToSubPathID, c.newIndex);
            // The PID and coding type of the original IG entry are kept, while the language comes
            // from menu.Language.
            EXPECT_EQ(ig.StreamEntry.RefToStreamPID_OfSubClip, 0x1400);
            EXPECT_EQ(ig.StreamAttributes.StreamCodingType, 0x91);
            EXPECT_EQ(ig.StreamAttributes.LanguageCode(), "eng");
            if (c.subPaths.size() == 4) {
                EXPECT_EQ(item->Stn.SecondaryVideo.GetAt(0)->StreamEntry.RefToSubPathID, 0);
                EXPECT_EQ(item->Stn.SecondaryAudio.GetAt(0)->StreamEntry.RefToSubPathID, 1);
            }
        }
    }
}

}  // namespace
}  // namespace vx
