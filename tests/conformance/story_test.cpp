// Stories built into a copy of the fixture disc, judged by our checker and played through by
// libbluray: a stream file without clip information copied whole, a clip of the disc used in
// place, the same clip with a track left out, an episode from elementary streams. And nothing
// that the build does not own changes, also when the build fails or is cancelled part-way.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "bdmv/clpi.h"
#include "bdmv/json.h"
#include "bdmv/mpls.h"
#include "conformance/bluray_harness.h"
#include "conformance/command.h"
#include "foundation/file.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "mux/rip_track.h"
#include "project/story.h"
#include "support.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::Changed;
using test::Snapshot;
using test::TakeSnapshot;

// A 2-second H.264 + AC-3 stream file written by ffmpeg at a constant 2 Mbit/s, in the disc's
// PID plan, without clip information.
std::string FfmpegStream(const std::string& path) {
    const std::string command =
        "ffmpeg -v error -y -f lavfi -t 2 -i testsrc2=size=1920x1080:rate=24000/1001 -i " +
        test::ShellQuote(test::Fixture("es/a_stereo192.ac3")) +
        " -map 0:v -map 1:a -c:v libx264 -preset ultrafast -crf 51 -pix_fmt yuv420p -level 4.1"
        " -g 24 -x264-params nal-hrd=vbr:vbv-maxrate=1500:vbv-bufsize=1500 -c:a copy -t 2"
        " -f mpegts -mpegts_m2ts_mode 1 -muxrate 2M -pat_period 0.05"
        " -mpegts_pmt_start_pid 0x100 -streamid 0:0x1011 -streamid 1:0x1100 " +
        test::ShellQuote(path) + " && echo done";
    return test::CommandOutput(command);
}

Json Verify(const std::string& stream, const std::string& clip = {}) {
    std::vector<std::string> args = {"verify", "--json", stream};
    if (!clip.empty())
        args.insert(args.end(), {"--clpi", clip});
    const auto result = test::RunVexilla(args);
    return result.out.empty() ? Json() : Json::parse(result.out);
}

std::map<std::string, bool> RuleStates(const Json& report) {
    std::map<std::string, bool> states;
    for (const Json& rule : report["rules"])
        states[rule["rule"].get<std::string>()] = rule["ok"].get<bool>();
    return states;
}

struct Played {
    int64_t bytes = -1;
    uint32_t clips = 0;
    uint8_t videos = 0, audios = 0, pgs = 0;
    uint64_t duration = 0;
    std::vector<std::string> critical;
};

// libbluray's view of a playlist of the disc in folder, read to its end.
Played Play(const std::string& folder, int playlist) {
    Played played;
    test::BlurayLog log;
    test::Bluray bd = test::OpenDisc(folder);
    if (!bd)
        return played;
    bd_get_titles(bd.get(), TITLES_ALL, 0);
    test::TitleInfo info(bd_get_playlist_info(bd.get(), uint32_t(playlist), 0));
    if (info && info->clip_count > 0) {
        played.clips = info->clip_count;
        played.videos = info->clips[0].video_stream_count;
        played.audios = info->clips[0].audio_stream_count;
        played.pgs = info->clips[0].pg_stream_count;
        played.duration = info->duration;
    }
    played.bytes = test::ReadPlaylistToEnd(bd.get(), playlist);
    played.critical = log.Lines();
    return played;
}

// The language codes a clip's stream entries give, by PID.
std::map<int, std::string> StreamLanguages(const CLPI& clip) {
    std::map<int, std::string> languages;
    for (const STREAM_INFO* info : clip.ProgramInfo.Streams.Records())
        languages[info->StreamPID] = info->Language();
    return languages;
}

class Stories : public ::testing::Test {
protected:
    void SetUp() override { bdmv_ = test::CopyFixtureDisc(disc_.Path(), true); }

    test::CommandResult Story(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"story", "-o", bdmv_};
        all.insert(all.end(), args.begin(), args.end());
        return test::RunVexilla(all);
    }

    test::TempDir disc_, inputs_;
    std::string bdmv_;
};

// A stream file without clip information that keeps every rule of a disc's stream file is
// copied whole; one that breaks a rule (ffmpeg writes no SIT) is multiplexed again, with a
// warning, and then keeps them all. Either way the clip information is made in the
// destination, never beside the user's file, and libbluray plays the clip.
TEST_F(Stories, StreamWithoutClipInformationIsCopiedWholeWhenItKeepsTheRules) {
    const std::vector<std::string> written = {
        "BDMV/STREAM/00001.m2ts", "BDMV/CLIPINF/00001.clpi", "BDMV/BACKUP/CLIPINF/00001.clpi",
        "BDMV/PLAYLIST/00001.mpls", "BDMV/BACKUP/PLAYLIST/00001.mpls"};
    for (const bool keepsTheRules : {true, false}) {
        SCOPED_TRACE(keepsTheRules ? "our own multiplex" : "ffmpeg's");
        const std::string input = inputs_ / (keepsTheRules ? "ours.m2ts" : "ffmpeg.m2ts");
        if (keepsTheRules) {
            // Our multiplex of ffmpeg's file, without the clip information made beside it.
            const auto mux =
                test::RunVexilla({"mux", "-o", input, test::Fixture("mux/avc_ac3.m2ts")});
            ASSERT_EQ(mux.exitCode, 0) << mux.err;
            fs::remove(inputs_ / "ours.clpi");
        } else {
            ASSERT_EQ(FfmpegStream(input), "done\n");
        }
        const auto inputRules = RuleStates(Verify(input));
        EXPECT_EQ(inputRules.at("psi"), keepsTheRules);
        const Snapshot before = TakeSnapshot(disc_.Path());
        const Snapshot inputsBefore = TakeSnapshot(inputs_.Path());

        const auto story = Story({"--clip", "1", "--playlist", "1", input});
        ASSERT_EQ(story.exitCode, 0) << story.err;
        EXPECT_EQ(TakeSnapshot(inputs_.Path()).size(), inputsBefore.size());
        EXPECT_EQ(Changed(before, TakeSnapshot(disc_.Path())),
                  std::set<std::string>(written.begin(), written.end()));
        EXPECT_EQ(ReadWholeFile(bdmv_ + "/STREAM/00001.m2ts") == ReadWholeFile(input),
                  keepsTheRules);
        EXPECT_EQ(story.err.find("warning: " + input + ": the stream file breaks the rules") !=
                      std::string::npos,
                  !keepsTheRules)
            << story.err;
        EXPECT_EQ(ReadWholeFile(bdmv_ + "/CLIPINF/00001.clpi"),
                  ReadWholeFile(bdmv_ + "/BACKUP/CLIPINF/00001.clpi"));
        for (const auto& [rule, ok] :
             RuleStates(Verify(bdmv_ + "/STREAM/00001.m2ts", bdmv_ + "/CLIPINF/00001.clpi")))
            EXPECT_TRUE(ok) << rule;

        const Played played = Play(disc_.Path(), 1);
        EXPECT_EQ(played.videos, 1);
        EXPECT_EQ(played.audios, 1);
        EXPECT_TRUE(played.critical.empty()) << played.critical.front();
        for (const std::string& file : written) fs::remove(disc_ / file);
    }
}

TEST_F(Stories, ClipOfTheDiscIsUsedInPlaceOrRemultiplexedIntoANewNumber) {
    const Snapshot before = TakeSnapshot(disc_.Path());
    const std::string clip = bdmv_ + "/STREAM/00000.m2ts";

    // Every track kept: the clip stays where it is; only the playlist is new.
    auto story = Story({"--clip", "5", "--playlist", "5", clip});
    ASSERT_EQ(story.exitCode, 0) << story.err;
    Snapshot after = TakeSnapshot(disc_.Path());
    EXPECT_EQ(Changed(before, after), (std::set<std::string>{"BDMV/PLAYLIST/00005.mpls",
                                                             "BDMV/BACKUP/PLAYLIST/00005.mpls"}));
    // One entry mark at the start: chapter 1.
    const std::vector<uint8_t> data = ReadWholeFile(bdmv_ + "/PLAYLIST/00005.mpls");
    MPLS playlist;
    ASSERT_GT(playlist.Parse(data.data(), data.size()), 0);
    ASSERT_EQ(playlist.PlayListMarks.GetCount(), 1);
    EXPECT_EQ(playlist.PlayListMarks.GetAt(0)->MarkType, 1);
    EXPECT_EQ(playlist.PlayListMarks.GetAt(0)->MarkTimeStamp, playlist.PlayItems.GetAt(0)->InTime);
    Played played = Play(disc_.Path(), 5);
    EXPECT_EQ(played.bytes, int64_t(fs::file_size(clip)));
    EXPECT_EQ(played.audios, 1);
    EXPECT_TRUE(played.critical.empty()) << played.critical.front();

    // Without its audio track: a new clip; onto itself it is refused.
    story = Story({"--clip", "0", "--playlist", "6", "--tracks", "0x1011", clip});
    EXPECT_EQ(story.exitCode, 2);
    EXPECT_NE(story.err.find("would be overwritten"), std::string::npos) << story.err;
    EXPECT_EQ(Changed(after, TakeSnapshot(disc_.Path())), std::set<std::string>{});

    story = Story({"--clip", "2", "--playlist", "6", "--tracks", "0x1011", clip});
    ASSERT_EQ(story.exitCode, 0) << story.err;
    EXPECT_EQ(Changed(after, TakeSnapshot(disc_.Path())),
              (std::set<std::string>{"BDMV/STREAM/00002.m2ts", "BDMV/CLIPINF/00002.clpi",
                                     "BDMV/BACKUP/CLIPINF/00002.clpi", "BDMV/PLAYLIST/00006.mpls",
                                     "BDMV/BACKUP/PLAYLIST/00006.mpls"}));
    const Json report = Verify(bdmv_ + "/STREAM/00002.m2ts", bdmv_ + "/CLIPINF/00002.clpi");
    EXPECT_TRUE(report["ok"].get<bool>()) << report.dump();
    played = Play(disc_.Path(), 6);
    EXPECT_GT(played.bytes, 0);
    EXPECT_EQ(played.videos, 1);
    EXPECT_EQ(played.audios, 0);
    EXPECT_NEAR(double(played.duration) / 90000, 4.0, 0.1);
    EXPECT_TRUE(played.critical.empty()) << played.critical.front();
}

TEST_F(Stories, EpisodeFromElementaryStreams) {
    // The video of a stream file (its audio left out) with an AC-3 file and a PG stream file.
    fs::copy_file(test::Fixture("es/a_stereo192.ac3"), inputs_ / "episode_deu.ac3");
    fs::copy_file(test::Fixture("third-party/sup/test.sup"), inputs_ / "episode.sup");
    const std::string video = test::Fixture("mux/avc_ac3.m2ts");
    const auto story = Story({"--clip", "3", "--playlist", "3", "--tracks", "0x1011", video,
                              inputs_ / "episode_deu.ac3", inputs_ / "episode.sup"});
    ASSERT_EQ(story.exitCode, 0) << story.err;
    const Json report = Verify(bdmv_ + "/STREAM/00003.m2ts", bdmv_ + "/CLIPINF/00003.clpi");
    EXPECT_TRUE(report["ok"].get<bool>()) << report.dump();
    const Played played = Play(disc_.Path(), 3);
    EXPECT_GT(played.bytes, 0);
    EXPECT_EQ(played.videos, 1);
    EXPECT_EQ(played.audios, 1);
    EXPECT_EQ(played.pgs, 1);
    EXPECT_TRUE(played.critical.empty()) << played.critical.front();
}

TEST_F(Stories, ALanguageChosenForAStreamFilesTrackIsTheOnePlayersSee) {
    fs::copy_file(test::Fixture("es/a_stereo192.ac3"), inputs_ / "extra.ac3");
    for (const char* sub : {"/BACKUP/CLIPINF", "/BACKUP/PLAYLIST"})
        fs::create_directory(bdmv_ + sub);
    struct Case {
        const char* what;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {"a stream with its clip information, copied whole",
         {test::Fixture("disc-avc1080p24-ac3/BDMV/STREAM/00000.m2ts")}},
        {"a stream without clip information, copied whole", {test::Fixture("mux/avc_ac3.m2ts")}},
        {"a stream re-multiplexed with an AC-3 file",
         {test::Fixture("mux/avc_ac3.m2ts"), inputs_ / "extra.ac3"}},
    };
    int number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTitleStoryObject story;
        const std::string none;
        for (const std::string& file : c.files) ASSERT_TRUE(story.AddFile(file, true, {}, &none));
        auto audio = std::find_if(story.TrackList.begin(), story.TrackList.end(), [](auto& t) {
            return t.FromTransportStream && static_cast<SRipTrack*>(t.Track)->SourcePid == 0x1100;
        });
        ASSERT_NE(audio, story.TrackList.end());
        SetStoryTrackLanguage(*audio, IndexOfCode("deu"));
        story.ClipNumber = number;
        story.PlaylistNumber = number;
        ASSERT_EQ(story.BuildStory(bdmv_), 0);

        const std::vector<uint8_t> data = ReadWholeFile(story.OutputClipInfoPath);
        CLPI clip;
        ASSERT_GT(clip.Parse(data.data(), data.size()), 0);
        EXPECT_EQ(StreamLanguages(clip)[0x1100], "deu");

        test::Bluray bd = test::OpenDisc(disc_.Path());
        ASSERT_TRUE(bd);
        bd_get_titles(bd.get(), TITLES_ALL, 0);
        test::TitleInfo info(bd_get_playlist_info(bd.get(), uint32_t(number), 0));
        ASSERT_TRUE(info && info->clip_count == 1);
        ASSERT_GE(info->clips[0].audio_stream_count, 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->clips[0].audio_streams[0].lang)),
                  "deu");
        ++number;
    }
}

// The files under folder (its sub-folders too), by extension, with the time each was last
// written.
std::multimap<std::string, fs::file_time_type> FilesByExtension(const std::string& folder) {
    std::multimap<std::string, fs::file_time_type> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.emplace(entry.path().extension().string(), entry.last_write_time());
    return files;
}

std::multiset<std::string> Extensions(const std::multimap<std::string, fs::file_time_type>& files) {
    std::multiset<std::string> extensions;
    for (const auto& file : files) extensions.insert(file.first);
    return extensions;
}

// A video file whose video a disc carries as it is goes from its demultiplexer straight into the
// multiplexer: adding it writes only its subtitles' graphics stream files, and every build reads
// the file itself. Video that needs converting is converted once, when the file is added, into a
// stream file that every build reads again. Either way the clip keeps the rules, plays as long as
// the file, carries the tracks ticked with the languages chosen (clip information and program
// map), and a second build writes the same bytes.
TEST_F(Stories, VideoFileTracksGoStraightToTheMultiplexerUnlessItsVideoIsConverted) {
    for (const char* sub : {"/BACKUP/CLIPINF", "/BACKUP/PLAYLIST"})
        fs::create_directory(bdmv_ + sub);
    struct Case {
        const char* file;
        std::multiset<std::string> written;  // into the temporary folder by adding the file
        int untick;                          // the PID of a track left out, 0 for none
        std::vector<std::string> codecs;
        int subtitles;
    };
    const Case cases[] = {
        {"tracks.mkv",
         {".sup", ".sup"},
         0x1101,
         {"h264", "ac3", "hdmv_pgs_subtitle", "hdmv_pgs_subtitle"},
         2},
        {"hevc.mkv", {".m2ts"}, 0, {"h264", "ac3"}, 0},  // HEVC converted to H.264
    };
    int number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string temp = inputs_ / ("temp" + std::to_string(number));
        fs::create_directory(temp);
        {
            test::ScopedEnv tempFolder("TMPDIR", temp);
            CTitleStoryObject story;
            const std::string none;
            ASSERT_TRUE(story.AddFile(test::VideoInputs() + "/" + c.file, true, {}, &none));
            const auto added = FilesByExtension(temp);
            EXPECT_EQ(Extensions(added), c.written);
            for (SStoryTrack& track : story.TrackList) {
                if (track.SourcePid == 0x1100)
                    SetStoryTrackLanguage(track, IndexOfCode("deu"));
                if (track.SourcePid == c.untick)
                    track.Checked = false;
            }
            story.ClipNumber = number;
            story.PlaylistNumber = number;

            std::vector<uint8_t> stream, clipInfo;
            for (int build = 0; build < 2; ++build) {
                SCOPED_TRACE("build " + std::to_string(build + 1));
                ASSERT_EQ(story.BuildStory(bdmv_), 0);
                // A build reads what adding the file wrote and writes nothing beside it.
                EXPECT_EQ(FilesByExtension(temp), added);
                if (build == 0) {
                    stream = ReadWholeFile(story.OutputStreamPath);
                    clipInfo = ReadWholeFile(story.OutputClipInfoPath);
                } else {
                    EXPECT_TRUE(ReadWholeFile(story.OutputStreamPath) == stream);
                    EXPECT_TRUE(ReadWholeFile(story.OutputClipInfoPath) == clipInfo);
                }
            }
        }
        EXPECT_TRUE(fs::is_empty(temp));  // the story's folder goes with it

        const std::string stream = bdmv_ + "/STREAM/0000" + std::to_string(number) + ".m2ts";
        const std::string clipPath = bdmv_ + "/CLIPINF/0000" + std::to_string(number) + ".clpi";
        const Json report = Verify(stream, clipPath);
        EXPECT_TRUE(report["ok"].get<bool>()) << report.dump();
        const std::vector<uint8_t> data = ReadWholeFile(clipPath);
        CLPI clip;
        ASSERT_GT(clip.Parse(data.data(), data.size()), 0);
        EXPECT_EQ(StreamLanguages(clip)[0x1100], "deu");
        ASSERT_GT(clip.SequenceInfo.StcSequences.GetCount(), 0);
        const STC_INFO* sequence = clip.SequenceInfo.StcSequences.GetAt(0);
        EXPECT_NEAR(double(sequence->EndPTS - sequence->StartPTS) / 45000, 2.0, 0.1);

        const Json probed =
            test::Ffprobe(stream, "-show_entries stream=id,codec_name:stream_tags=language");
        std::vector<std::string> codecs;
        std::string audioLanguage;
        for (const Json& s : probed["streams"]) {
            codecs.push_back(s["codec_name"]);
            if (s["id"] == "0x1100")
                audioLanguage = s.value("tags", Json::object()).value("language", "");
        }
        EXPECT_EQ(codecs, c.codecs);
        EXPECT_EQ(audioLanguage, "deu");  // the program map's

        const Played played = Play(disc_.Path(), number);
        EXPECT_EQ(played.videos, 1);
        EXPECT_EQ(played.audios, 1);
        EXPECT_EQ(played.pgs, c.subtitles);
        EXPECT_NEAR(double(played.duration) / 90000, 2.0, 0.1);
        EXPECT_TRUE(played.critical.empty()) << played.critical.front();
        ++number;
    }
}

// `story --tracks` names a video file's tracks by the PIDs of the stream file it was once
// converted into: here its video and its second audio track (Japanese); the subtitles, named by
// no PID, stay.
TEST_F(Stories, TracksOfAVideoFileAreChosenByTheirPids) {
    const auto story = Story({"--clip", "4", "--playlist", "4", "--tracks", "0x1011,0x1101",
                              test::VideoInputs() + "/tracks.mkv"});
    ASSERT_EQ(story.exitCode, 0) << story.err;
    const Json probed = test::Ffprobe(bdmv_ + "/STREAM/00004.m2ts",
                                      "-show_entries stream=codec_name:stream_tags=language");
    std::vector<std::string> streams;
    for (const Json& s : probed["streams"])
        streams.push_back(s["codec_name"].get<std::string>() + " " +
                          s.value("tags", Json::object()).value("language", ""));
    EXPECT_EQ(streams, (std::vector<std::string>{"h264 ", "ac3 jpn", "hdmv_pgs_subtitle eng",
                                                 "hdmv_pgs_subtitle spa"}));
}

// The episode story of the test above, built in-process.
std::unique_ptr<CTitleStoryObject> EpisodeStory(const test::TempDir& inputs) {
    auto story = std::make_unique<CTitleStoryObject>();
    const std::string none;
    bool added = story->AddFile(test::Fixture("mux/avc_ac3.m2ts"), true, {}, &none) &&
                 story->AddFile(inputs / "episode.ac3", true, {}, &none);
    if (!added)
        return nullptr;
    story->TrackList[1].Checked = false;  // the stream file's own audio
    story->ClipNumber = 3;
    story->PlaylistNumber = 3;
    return story;
}

TEST_F(Stories, FailedOrCancelledBuildLeavesEveryFileWhole) {
    fs::copy_file(test::Fixture("es/a_stereo192.ac3"), inputs_ / "episode.ac3");
    // A whole build, recording the writing steps and the progress calls.
    test::SRecordedRun run;
    Snapshot built;
    {
        test::TempDir reference;
        const std::string bdmv = test::CopyFixtureDisc(reference.Path(), true);
        for (const char* sub : {"/BACKUP/CLIPINF", "/BACKUP/PLAYLIST"})
            fs::create_directory(bdmv + sub);
        auto story = EpisodeStory(inputs_);
        ASSERT_NE(story, nullptr);
        run = test::RecordRun(reference.Path(), [&](const ProgressCallback& progress) {
            EXPECT_EQ(story->BuildStory(bdmv, progress), 0);
        });
        built = TakeSnapshot(reference.Path());
    }
    const auto& steps = run.steps;
    const auto& progressCalls = run.progress;
    // Every file the build writes goes through a temporary file renamed into place.
    std::set<std::string> renamed;
    for (const auto& [step, path] : steps)
        if (step == FileStep::rename)
            renamed.insert(path);
    EXPECT_EQ(renamed,
              (std::set<std::string>{"BDMV/STREAM/00003.m2ts", "BDMV/CLIPINF/00003.clpi",
                                     "BDMV/BACKUP/CLIPINF/00003.clpi", "BDMV/PLAYLIST/00003.mpls",
                                     "BDMV/BACKUP/PLAYLIST/00003.mpls"}));
    ASSERT_GT(progressCalls.size(), 3u);
    for (const char* sub : {"/BACKUP/CLIPINF", "/BACKUP/PLAYLIST"})
        fs::create_directory(bdmv_ + sub);
    const Snapshot empty = TakeSnapshot(disc_.Path());

    // A failure at the first occurrence of every step of every file.
    std::set<std::pair<FileStep, std::string>> tried;
    for (size_t index = 0; index < steps.size(); ++index) {
        if (!tried.insert(steps[index]).second)
            continue;
        const std::string what =
            "failing step " + std::to_string(index) + " of " + steps[index].second;
        auto story = EpisodeStory(inputs_);
        ASSERT_NE(story, nullptr);
        MessageCapture messages;
        {
            test::FailingStep failing(index, ENOSPC);
            EXPECT_EQ(story->BuildStory(bdmv_), 2) << what;
        }
        ASSERT_FALSE(messages.Texts().empty()) << what;
        EXPECT_NE(messages.Texts().back().find("No space left on device"), std::string::npos)
            << what << ": " << messages.Texts().back();
        test::ExpectWholeThenReset(disc_.Path(), empty, built, what);
    }

    // A cancel at every progress call: every percentage report stops the build.
    for (int stop = 0; stop < int(progressCalls.size()); ++stop) {
        const std::string what = "cancel at progress call " + std::to_string(stop);
        auto story = EpisodeStory(inputs_);
        ASSERT_NE(story, nullptr);
        test::CancelAt cancel(stop);
        const int result = story->BuildStory(bdmv_, cancel.Callback());
        // Titles and status texts are not asked whether to go on.
        const bool asked = progressCalls[size_t(stop)] == ProgressRecord::percent;
        EXPECT_EQ(result, asked ? 1 : 0) << what;
        test::ExpectWholeThenReset(disc_.Path(), empty, built, what);
    }
}

}  // namespace
}  // namespace vx
