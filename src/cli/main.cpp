// vexilla: the command-line front end.

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "cli/analyze.h"
#include "cli/build_command.h"
#include "cli/disc_commands.h"
#include "cli/igmenu.h"
#include "cli/image_command.h"
#include "cli/inspect.h"
#include "cli/menu_commands.h"
#include "cli/mux_commands.h"
#include "cli/play_command.h"
#include "cli/progress_bar.h"
#include "cli/psd_commands.h"
#include "foundation/messages.h"
#include "media/disc_fit.h"

namespace {

// --iso, --label and --keep-folder of the commands that make a disc folder.
void AddIsoOptions(CLI::App& command, vx::cli::IsoOptions& iso, const std::string& folderNote) {
    // Both --label and --keep-folder are only accepted together with --iso.
    CLI::Option* image = command.add_option(
        "--iso", iso.image, "Write the disc as a UDF 2.50 image too: " + folderNote);
    command
        .add_option("--label", iso.label,
                    "The image's volume label (default: the name of the disc's folder)")
        ->needs(image);
    command.add_flag("--keep-folder", iso.keepFolder, "Keep the disc folder made for the image")
        ->needs(image);
}

// Declares every subcommand with its options bound to local variables, parses the command line,
// and dispatches to the one subcommand that was parsed, returning its exit code.
int Run(int argc, char** argv) {
    CLI::App app{"Vexilla: authoring the navigation layer of Blu-ray discs (BDMV folders)",
                 "vexilla"};
    app.set_version_flag("--version", std::string("vexilla ") + VEXILLA_VERSION);
    // Exactly one top-level subcommand must be given, so at most one of the parsed() branches
    // below applies.
    app.require_subcommand(1);

    bool json = false;
    std::vector<std::string> inspectPaths;
    // Each subcommand binds its own variables; only those of the parsed subcommand are filled.
    CLI::App* inspect = app.add_subcommand(
        "inspect", "Show what database files hold (a file, or every file of a BDMV folder)");
    inspect->add_flag("--json", json, "One JSON document per file, one per line");
    inspect->add_option("PATH", inspectPaths, "Database file or BDMV folder")->required();

    std::string rewriteIn, rewriteOut;
    // Reads a database file and writes it back out with the program's own writer.
    CLI::App* rewrite =
        app.add_subcommand("rewrite", "Parse a database file and write it back with our writer");
    rewrite->add_option("IN", rewriteIn, "Database file to read")->required();
    rewrite->add_option("OUT", rewriteOut, "File to write")->required();

    bool analyzeJson = false;
    std::vector<std::string> analyzePaths;
    // Elementary-stream files, each analysed on its own.
    CLI::App* analyze = app.add_subcommand(
        "analyze", "Analyse elementary-stream files (.ac3, .wav, .sup, .pg, .ig) for multiplexing");
    analyze->add_flag("--json", analyzeJson, "One JSON document per file, one per line");
    analyze->add_option("FILE", analyzePaths, "Elementary-stream file")->required();

    vx::cli::MuxOptions muxOptions;
    std::string muxPids;
    CLI::App* mux = app.add_subcommand(
        "mux",
        "Multiplex the tracks of stream files and elementary-stream files into a new "
        "stream file");
    mux->add_option("-o,--output", muxOptions.output, "Stream file to write (.m2ts)")->required();
    mux->add_option("--clpi", muxOptions.clipOutput,
                    "Clip information to write (default: BDMV/CLIPINF beside a BDMV/STREAM "
                    "output, else the output's name with .clpi)");
    // The default is 48000000; the range in the help text is not checked by the parser.
    mux->add_option("--rate", muxOptions.rate, "Transport rate in bit/s (1000000 to 48000000)")
        ->default_val(48000000);
    mux->add_option("--app-type", muxOptions.applicationType,
                    "Clip application type (default: what the tracks call for)");
    // Kept as a string here and turned into muxOptions.pids by ParsePidList after parsing.
    mux->add_option("--pids", muxPids, "Source PIDs to keep, comma-separated (default: all)");
    mux->add_flag("--force", muxOptions.force, "Replace an existing clip information file");
    // The :lang= suffix stays part of each input string; the parser does not split it.
    mux->add_option("INPUT", muxOptions.inputs,
                    "Stream files (.m2ts, .mts) and elementary-stream files (.ac3, .eac3 with "
                    "an AC-3 core, .thd/.mlp beside their .ac3, .wav, .sup, .pg, .ig); "
                    "FILE:lang=deu gives an elementary-stream file its language (default: "
                    "from a name like movie_deu.ac3, else eng)")
        ->required();

    std::string menuClipIn, menuClipOut, menuClipLang;
    bool menuClipForce = false;
    // A menu clip made from one interactive-graphics stream file.
    CLI::App* menuclip = app.add_subcommand(
        "menuclip", "Make the menu clip of an interactive-graphics stream file (.ig)");
    menuclip->add_option("IN", menuClipIn, "Interactive-graphics stream file")->required();
    menuclip->add_option("-o,--output", menuClipOut, "Stream file to write (.m2ts)")->required();
    menuclip->add_option("--lang", menuClipLang, "ISO 639-2 language of the menu (default: eng)");
    menuclip->add_flag("--force", menuClipForce, "Replace an existing clip information file");

    std::string clipInfoStream, clipInfoOutput;
    bool clipInfoForce = false;
    // Clip information made by scanning a stream file.
    CLI::App* clipinfo = app.add_subcommand(
        "clipinfo", "Make the clip information (.clpi) of a stream file by scanning it");
    clipinfo->add_option("FILE", clipInfoStream, "Stream file (.m2ts)")->required();
    clipinfo->add_option("-o,--output", clipInfoOutput,
                         "Clip information to write (default: by the BDMV folder rule)");
    clipinfo->add_flag("--force", clipInfoForce, "Replace an existing clip information file");

    std::string verifyStream, verifyClip;
    bool verifyJson = false;
    // The --clpi file is checked against the stream file as well.
    CLI::App* verify = app.add_subcommand(
        "verify", "Judge a stream file against the transport and decoder-buffer rules");
    verify->add_option("FILE", verifyStream, "Stream file (.m2ts)")->required();
    verify->add_option("--clpi", verifyClip, "Its clip information, checked against it too");
    verify->add_flag("--json", verifyJson,
                     "One JSON object: path, ok, packets and the rules with their details");

    std::string igMenuIn, igMenuOut;
    CLI::App* igmenu = app.add_subcommand(
        "igmenu", "Encode a menu described in JSON into an interactive-graphics stream (.ig)");
    igmenu->add_option("MENU", igMenuIn, "Menu description (JSON)")->required();
    igmenu->add_option("-o,--output", igMenuOut, "Graphics stream file to write")->required();
    // The JSON schema is shown as the footer of igmenu's help.
    igmenu->footer(vx::cli::kIgMenuHelp);

    std::string psdIn, psdRender;
    bool psdJson = false;
    // --render writes PNGs for each page; --json prints the model as one object.
    CLI::App* psd = app.add_subcommand(
        "psd", "Import a layered PSD into a menu and show its pages, groups and buttons");
    psd->add_option("FILE", psdIn,
                    "Layered PSD file (groups IG:, DS:, P:, BOG:, B: and layers "
                    "N:, S:, A:)")
        ->required();
    psd->add_flag("--json", psdJson, "The menu model as one JSON object");
    psd->add_option("--render", psdRender,
                    "Folder to receive per page the PNGs of its normal, selected and activated "
                    "states and of what a player first shows");

    vx::cli::EncodeOptions encodeOptions;
    // Imports a layered PSD and encodes the menu in a single step.
    CLI::App* encode = app.add_subcommand(
        "encode", "Import a layered PSD and encode the menu into a graphics stream file (.ig)");
    encode->add_option("FILE", encodeOptions.input, "Layered PSD file")->required();
    encode->add_option("-o,--output", encodeOptions.output, "Graphics stream file to write")
        ->required();
    encode->add_option("--frame-rate", encodeOptions.frameRate,
                       "Frame-rate code: 1 23.976, 2 24, 3 25, 4 29.97, 6 50, 7 59.94 (default: "
                       "4 for 480 lines, 3 for 576, 7 for 720, 1 for 1080)");
    encode
        ->add_option("--popup", encodeOptions.popupSeconds,
                     "A pop-up menu that closes after SECONDS without a key (default: always on)")
        ->check(CLI::Range(0.0, 186.0));
    encode
        ->add_option("--animation-fps", encodeOptions.animation.FramesPerSecond,
                     "Pictures per second of button states drawn as several layers (default: 12)")
        ->check(CLI::Range(0.1, 60.0));
    // The leading "!" makes the flag store false in Repeat when given, so animations loop unless
    // --animation-once is passed.
    encode->add_flag("!--animation-once", encodeOptions.animation.Repeat,
                     "Play such animations once and keep their last picture (default: loop)");

    std::string infoFolder;
    bool infoJson = false;
    // info takes a folder or an image; RunInfo looks for a BDMV subfolder itself.
    CLI::App* info = app.add_subcommand(
        "info", "Open a disc as the program does and show its playlists, titles and clips");
    info->add_option("DIR", infoFolder,
                     "BDMV folder, the folder that holds it, or a disc image (.iso)")
        ->required();
    info->add_flag("--json", infoJson,
                   "One JSON object: playlists, titles (with their movie objects' commands) and "
                   "clips in load order");

    vx::cli::StoryOptions storyOptions;
    std::string storyPids;
    // --clip and --playlist are required, so the -1 defaults of StoryOptions never reach RunStory
    // from here.
    CLI::App* story = app.add_subcommand(
        "story",
        "Build one story (an episode) into a destination BDMV folder: its clip, copied "
        "whole or multiplexed from the chosen tracks, and a playlist that plays it");
    story->add_option("-o,--output", storyOptions.destination, "Destination BDMV folder")
        ->required();
    story->add_option("--clip", storyOptions.clip, "Number of the clip to write (0-99999)")
        ->required();
    story
        ->add_option("--playlist", storyOptions.playlist,
                     "Number of the playlist to write (0-99999)")
        ->required();
    story->add_option("--source", storyOptions.source,
                      "BDMV folder of the source disc, whose stream files are used in place "
                      "(default: the destination)");
    // Parsed after the command line into storyOptions.pids.
    story->add_option("--tracks", storyPids,
                      "PIDs of the stream file's tracks to keep, comma-separated (default: all)");
    story
        ->add_option("FILE", storyOptions.files,
                     "One stream file (.m2ts, with or without clip information) and "
                     "elementary-stream files (.ac3 .eac3 .thd/.mlp .wav .sup .pg .ig)")
        ->required();

    vx::cli::DiscNewOptions discNewOptions;
    // disc has no action of its own and needs its new subcommand.
    CLI::App* disc = app.add_subcommand(
        "disc", "Make a disc: disc new DEST INPUT... makes a new disc from video files");
    disc->require_subcommand(1);
    CLI::App* discNew = disc->add_subcommand(
        "new",
        "Make a new disc from video files (MKV, MP4, MOV, TS ...): one title per file with its "
        "chapters, the streams a disc carries taken as they are, other video converted to H.264, "
        "other audio converted (lossless to LPCM, lossy to AC-3), text subtitles drawn as "
        "presentation graphics");
    discNew
        ->add_option("DEST", discNewOptions.destination,
                     "The BDMV folder to make, or the folder to hold it (must not exist yet or "
                     "be empty)")
        ->required();
    discNew->add_option("INPUT", discNewOptions.inputs, "Video files, one title each, in order")
        ->required();
    // With --iso, DEST is removed once the image is written, unless --keep-folder is given.
    AddIsoOptions(*discNew, discNewOptions.iso,
                  "DEST goes once the image is whole, unless --keep-folder");
    discNew
        ->add_option("--ac3-rate", discNewOptions.ac3RateStereo,
                     "kbit/s of AC-3 made from mono or stereo audio")
        ->capture_default_str()
        ->check(CLI::Range(32, 640));
    discNew
        ->add_option("--ac3-rate-multichannel", discNewOptions.ac3RateMultichannel,
                     "kbit/s of AC-3 made from audio of more than two channels")
        ->capture_default_str()
        ->check(CLI::Range(32, 640));
    discNew
        ->add_option("--video", discNewOptions.video,
                     "auto: convert the video a disc cannot carry to H.264 and keep the rest; "
                     "copy: refuse such video instead; convert: convert every video")
        ->capture_default_str()
        ->check(CLI::IsMember({"auto", "copy", "convert"}));
    discNew
        ->add_option("--video-quality", discNewOptions.videoQuality,
                     "Constant quality of converted video (x264's CRF: lower is better and "
                     "larger), held under the disc's 40,000 kbit/s")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 51.0));
    discNew
        ->add_option("--video-preset", discNewOptions.videoPreset,
                     "x264's preset for converted video, from ultrafast (quickest, largest) to "
                     "veryslow (smallest)")
        ->capture_default_str()
        ->check(CLI::IsMember({"ultrafast", "superfast", "veryfast", "faster", "fast", "medium",
                               "slow", "slower", "veryslow", "placebo"}));
    discNew->add_flag("--uhd", discNewOptions.ultraHd,
                      "Make an Ultra HD disc (HEVC kept as it is) even without 3840x2160 HEVC "
                      "among the inputs");
    discNew
        ->add_option("--rate", discNewOptions.rate,
                     "An Ultra HD disc's transport rate in bit/s: 82000000 (50 GB), 108000000 "
                     "(66 GB, the default) or 128000000 (100 GB)")
        ->check(CLI::IsMember({82000000u, 108000000u, 128000000u}));
    CLI::Option* discNewMenu =
        discNew
            ->add_option("--menu", discNewOptions.menu,
                         "Draw menus from a template (grid unless named: --menu=NAME) with a "
                         "button per file, build them into the disc and keep their PSD files "
                         "and project file in DEST-menus")
            ->expected(0, 1);
    discNew
        ->add_option("--fit", discNewOptions.fit,
                     "bd25, bd50 or a size (4.7G, 23000M): encode converted video in two passes "
                     "at the average rate with which the whole disc fits it (audio, multiplex "
                     "and file system counted); refused before encoding when it cannot fit")
        ->check([](const std::string& text) {
            uint64_t bytes = 0;
            return vx::ParseDiscSize(text, bytes) ? std::string()
                                                  : "bd25, bd50 or a size such as 4.7G";
        });

    vx::SMenuMakeOptions menuMakeOptions;
    CLI::App* menu = app.add_subcommand(
        "menu", "Menus from templates: menu make SOURCE -o DIR draws them for a disc");
    menu->require_subcommand(1);
    // Writes PSD files and a project file that build later turns into menus.
    CLI::App* menuMake = menu->add_subcommand(
        "make",
        "Draw a top menu (a thumbnail button per title, in pages) and a popup menu (the main "
        "title's chapters and Top Menu) from a template, as layered PSD files with a project "
        "file that builds them (vexilla build DIR/project.json --dest DEST)");
    menuMake->add_option("SOURCE", menuMakeOptions.source, "The disc: a BDMV folder or its parent")
        ->required();
    menuMake->add_option("-o,--output", menuMakeOptions.output, "The folder to write into")
        ->required();
    menuMake
        ->add_option("--template", menuMakeOptions.templateName,
                     "A template's name (NAME.json among the installed templates) or a file")
        ->capture_default_str();
    menuMake
        ->add_option("--font", menuMakeOptions.font,
                     "The font family of the text (characters it lacks come from other fonts)")
        ->capture_default_str();

    std::string buildProject, buildDest;
    // Needs --dest or --iso; that rule is checked after parsing.
    CLI::App* build = app.add_subcommand(
        "build",
        "Build a project file into a disc: menus, logo, episodes, index and movie "
        "objects");
    build->add_option("PROJECT", buildProject, "Project file (JSON)")->required();
    build->add_option("--dest", buildDest,
                      "Destination BDMV folder; one that does not exist yet is first made a copy "
                      "of the source BDMV folder (needed unless --iso is given)");
    vx::cli::IsoOptions buildIso;
    AddIsoOptions(*build, buildIso,
                  "a --dest folder that did not exist goes once the image is whole, unless "
                  "--keep-folder; without --dest, the disc is built in a folder of its own "
                  "beside the image");

    std::string imageSource, imageDest, imageLabel;
    // Takes the BDMV folder together with the CERTIFICATE and AACS folders beside it.
    CLI::App* image = app.add_subcommand(
        "image",
        "Write a disc as a UDF 2.50 image to burn onto a BD-R or to play: its BDMV folder and "
        "the CERTIFICATE and AACS folders beside it");
    image->add_option("BDMV_OR_ROOT", imageSource, "BDMV folder, or the folder that holds it")
        ->required();
    image->add_option("-o,--output", imageDest, "The image file to write (replaced when whole)")
        ->required();
    image->add_option("--label", imageLabel,
                      "Volume label (default: the name of the folder that holds BDMV), cut to "
                      "what UDF holds");

    vx::cli::PlayOptions playOptions;
    // Runs libbluray without a display, from the first-play title.
    CLI::App* play = app.add_subcommand(
        "play",
        "Play a disc through libbluray headless from its first-play title: its events, keys "
        "from a script, the graphics planes as pictures");
    play->add_option("DIR", playOptions.folder, "BDMV folder, or the folder that holds it")
        ->required();
    play->add_option("--keys", playOptions.keys, "Key script: a file, or the script itself");
    play->add_option("--png", playOptions.pngFolder,
                     "Folder to receive the IG and PG planes at each flush (ig-0001.png, ...)");
    play->add_flag("--json", playOptions.json, "One JSON object per event, one per line");
    // PositiveNumber rejects 0 and negative counts.
    play->add_option("--max-reads", playOptions.maxReads,
                     "Reads of 6144 bytes after which the run ends")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    play->footer(vx::cli::kPlayHelp);

    // Help and version requests end here through app.exit. Any other parse error prints the
    // message and the full help and returns 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "vexilla: " << e.what() << "\n\n" << app.help();
        return 2;
    }

    // Messages of the core go to stderr, one per line.
    vx::SetMessageSink([](const std::string& text) { std::cerr << text << '\n'; });
    // These subcommands run without the interrupt handler below; RunBuild installs its own.
    if (inspect->parsed())
        return vx::cli::RunInspect(inspectPaths, json, std::cout);
    if (analyze->parsed())
        return vx::cli::RunAnalyze(analyzePaths, analyzeJson, std::cout);
    if (build->parsed()) {
        // An image-only build needs no --dest. In that case --keep-folder is refused, because the
        // folder would be a temporary one beside the image.
        if (buildDest.empty() && buildIso.image.empty()) {
            std::cerr << "vexilla: build: --dest or --iso is required\n";
            return 2;
        }
        if (buildDest.empty() && buildIso.keepFolder) {
            std::cerr << "vexilla: build: --keep-folder keeps the folder --dest names\n";
            return 2;
        }
        // An image inside the destination folder is refused before any build work starts.
        if (!buildIso.image.empty() && !buildDest.empty() &&
            !vx::cli::ImageLiesOutside(buildIso.image, buildDest))
            return 2;
        return vx::cli::RunBuild(buildProject, buildDest, buildIso, std::cout);
    }
    if (info->parsed())
        return vx::cli::RunInfo(infoFolder, infoJson, std::cout);
    if (menuMake->parsed())
        return vx::cli::RunMenuMake(menuMakeOptions, std::cout);
    if (play->parsed())
        return vx::cli::RunPlay(playOptions, std::cout);
    // Ctrl-C handling is installed only for these long-running subcommands, before any of them
    // starts.
    if (mux->parsed() || clipinfo->parsed() || menuclip->parsed() || story->parsed() ||
        discNew->parsed() || image->parsed())
        vx::cli::ProgressBar::CatchInterrupts();
    if (image->parsed())
        return vx::cli::RunImage(imageSource, imageDest, imageLabel, std::cout);
    if (discNew->parsed()) {
        // --menu given without a value means the grid template.
        if (discNewMenu->count() > 0 && discNewOptions.menu.empty())
            discNewOptions.menu = "grid";
        // The same check as for build: the image must not lie inside DEST.
        if (!discNewOptions.iso.image.empty() &&
            !vx::cli::ImageLiesOutside(discNewOptions.iso.image, discNewOptions.destination))
            return 2;
        return vx::cli::RunDiscNew(discNewOptions, std::cout);
    }
    if (menuclip->parsed())
        return vx::cli::RunMenuClip(menuClipIn, menuClipOut, menuClipLang, menuClipForce);
    if (mux->parsed()) {
        // A list that does not parse returns 2 before any multiplexing starts.
        if (!muxPids.empty() && !vx::cli::ParsePidList(muxPids, &muxOptions.pids)) {
            std::cerr << "vexilla: --pids: a comma-separated list of PIDs is expected\n";
            return 2;
        }
        return vx::cli::RunMux(muxOptions);
    }
    if (story->parsed()) {
        // The same parsing as --pids, filling the story's PID filter.
        if (!storyPids.empty() && !vx::cli::ParsePidList(storyPids, &storyOptions.pids)) {
            std::cerr << "vexilla: --tracks: a comma-separated list of PIDs is expected\n";
            return 2;
        }
        return vx::cli::RunStory(storyOptions, std::cout);
    }
    if (psd->parsed())
        return vx::cli::RunPsd(psdIn, psdJson, psdRender, std::cout);
    if (encode->parsed())
        return vx::cli::RunEncode(encodeOptions, std::cout);
    if (igmenu->parsed())
        return vx::cli::RunIgMenu(igMenuIn, igMenuOut);
    if (verify->parsed())
        return vx::cli::RunVerify(verifyStream, verifyClip, verifyJson, std::cout);
    if (clipinfo->parsed())
        return vx::cli::RunClipInfo(clipInfoStream, clipInfoOutput, clipInfoForce);
    if (rewrite->parsed())
        return vx::cli::RunRewrite(rewriteIn, rewriteOut);
    // Returned when none of the branches above matched.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The exit status is Run's code: 0 on success, 1 when cancelled, 2 on an error, or whatever
    // CLI11 gives for help and version.
    return Run(argc, argv);
}
