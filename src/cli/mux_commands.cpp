/*
 * Carries out the mux, clipinfo, verify and menu-clip commands. Each first checks its paths: the
 * output must not be an input, and an existing clip information file is replaced only with force.
 * Then it builds tracks and hands them to the muxer or the clip-information writer. For mux,
 * stream-file inputs give their PMT tracks, which are filtered by PID and scanned, while every
 * other input becomes one elementary track. Stream tracks are ordered before elementary ones, then
 * PIDs are assigned and the application type is checked. Errors are shown through ShowMessage and
 * return resultError, while a scan or mux result other than success is passed back as is.
 */
#include "cli/mux_commands.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>

#include "cli/progress_bar.h"
#include "foundation/file.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "mux/es_track.h"
#include "mux/muxer.h"
#include "mux/rip_track.h"
#include "mux/verify.h"
#include "transport/probes.h"

namespace vx::cli {

namespace {

// A known ISO 639-2 code in lower case, or empty.
std::string KnownLanguage(std::string code) {
    // Lower-cases through unsigned char so bytes above 127 stay valid input to tolower; "DEU" and
    // "deu" then name the same code.
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // A code passes only when it has three characters and looking it up by index gives the same
    // code back, so an unknown three-letter code returns empty.
    return code.size() == 3 && CodeOf(IndexOfCode(code)) == code ? code : std::string();
}

// True when both paths name the same file after resolving dots and links in the part that exists;
// weakly_canonical lets an output that does not exist yet still be compared.
bool SamePath(const std::string& a, const std::string& b) {
    // The error_code overloads report failures here instead of throwing.
    std::error_code ec;
    return std::filesystem::weakly_canonical(a, ec) == std::filesystem::weakly_canonical(b, ec);
}

// Where a stream's own bytes contradicted its program map.
void PrintAttributeWarnings(const SRipTracks& tracks) {
    for (const auto& track : tracks.Tracks)
        if (!track->AttributeWarning.empty())
            std::cerr << "warning: " << track->AttributeWarning << '\n';
}

// Scans every input's tracks; PMT-made tracks then learn their attributes from the stream.
int ScanInputs(std::vector<std::unique_ptr<SRipTracks>>& inputs, const std::vector<int>& pids) {
    // Every input must hold at least one track, since the stream path is taken from its first
    // track; the first input that fails ends the loop and its result is returned.
    for (auto& input : inputs) {
        for (auto& track : input->Tracks) {
            // With no PID list every track is enabled; with "0x1011" only the track whose source
            // PID is 4113 is, and only enabled tracks get attributes detected below.
            track->Enabled =
                pids.empty() || std::find(pids.begin(), pids.end(), track->SourcePid) != pids.end();
        }
        const std::string path = input->Tracks.front()->StreamPath;
        CFile file;
        FileError error(path, 0);
        if (!file.Open(path, CFile::modeRead, &error)) {
            ShowMessage(path + ":\n" + error.Description());
            return resultError;
        }
        try {
            int result;
            {
                // The bar lives only for the scan, so it is gone before any message or attribute
                // detection follows.
                ProgressBar bar;
                result = ScanClip(input->Pointers(), file, 0, -1, bar.Callback());
            }
            // A result other than success is passed back as is; only resultError gets a message,
            // so a cancelled scan ends quietly.
            if (result != resultSuccess) {
                if (result == resultError)
                    ShowMessage(path + ":\nThe stream file holds no whole source packet. ");
                return result;
            }
            // Detection runs after the whole scan and reads the same open file.
            for (auto& track : input->Tracks) {
                if (track->Enabled)
                    DetectAttributes(*track, file);
            }
            PrintAttributeWarnings(*input);
        } catch (const FileError& failure) {
            ShowMessage(path + ":\n" + failure.Description());
            return resultError;
        }
    }
    return resultSuccess;
}

}  // namespace

bool SplitLanguage(const std::string& input, std::string* path, std::string* language) {
    static const std::string kSuffix = ":lang=";
    // The last ":lang=" counts, and only when exactly three characters follow it to the end: in
    // "movie.ac3:lang=deu" it sits at 9, and 9 + 6 + 3 = 18 is the length, so the path becomes
    // "movie.ac3".
    const size_t at = input.rfind(kSuffix);
    *path = input;
    language->clear();
    // "x:lang=german", or an input with no suffix, is taken whole as the path with an empty
    // language.
    if (at == std::string::npos || at + kSuffix.size() + 3 != input.size())
        return true;
    *language = KnownLanguage(input.substr(at + kSuffix.size()));
    // Three characters that name no known code are an error rather than part of a file name.
    if (language->empty()) {
        ShowMessage(input + ": " + input.substr(at + kSuffix.size()) +
                    " is no ISO 639-2 language code. ");
        return false;
    }
    path->resize(at);
    return true;
}

int RunMenuClip(const std::string& input, const std::string& output, const std::string& language,
                bool force) {
    // The default applies only when no language is given; a given one replaces it through the
    // assignment in the condition, and an unknown one is an error.
    std::string code = "eng";
    if (!language.empty() && (code = KnownLanguage(language)).empty()) {
        ShowMessage("--lang: " + language + " is no ISO 639-2 language code. ");
        return resultError;
    }
    // Checked before anything is read or written.
    if (SamePath(input, output)) {
        ShowMessage(output + ": the output would replace the input. ");
        return resultError;
    }
    // The clip information goes beside the output, and an existing file there is kept unless force
    // is given.
    const std::string clipPath = ClipInfoPathFor(output);
    if (!force && FileExists(clipPath)) {
        ShowMessage(clipPath + " already exists: give --force to replace it. ");
        return resultError;
    }
    CSource source;
    source.FilePath = input;
    // code holds exactly three lower-case letters here, copied into the source's language.
    std::copy(code.begin(), code.end(), source.Language.begin());
    CClip clip;
    // The clip is set up as a menu clip before its source is added.
    clip.MakeMenuClip();
    ProgressBar bar;
    if (int result = clip.AddSource(source, bar.Callback()); result != resultSuccess)
        return result;
    // The added source must give exactly one entry in list 3 of the clip; anything else is refused
    // before muxing.
    if (clip.Lists[3]->GetCount() != 1) {
        ShowMessage(input + ": a menu clip is made of an interactive-graphics stream file. ");
        return resultError;
    }
    // Writes the stream file and the clip information at clipPath, reporting through the same bar.
    return clip.Mux(output, clipPath, bar.Callback());
}

bool IsStreamFile(const std::string& path) {
    const std::string extension = PathExtension(path);
    // Compared without regard to case, so "movie.M2TS" is a stream file while "movie.ts" is not.
    return EqualsNoCase(extension, "m2ts") || EqualsNoCase(extension, "mts");
}

bool ParsePidList(const std::string& text, std::vector<int>* pids) {
    pids->clear();
    size_t at = 0;
    // Runs while at has not passed the end, so "" and a trailing comma such as "4352," yield an
    // empty item and fail.
    while (at <= text.size()) {
        // The last item has no comma after it and runs to the end; at then moves one past the end
        // and the loop stops.
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        if (item.empty())
            return false;
        size_t used = 0;
        long value = 0;
        try {
            // Base 0 reads "0x1011" as hex (4113), "4352" as decimal and a leading 0 as octal;
            // stol throws when there are no digits or the value is out of range.
            value = std::stol(item, &used, 0);
        } catch (const std::exception&) {
            return false;
        }
        // used must cover the whole item, so "12ab" fails; PIDs are 13 bits, 0 to 0x1FFF.
        if (used != item.size() || value < 0 || value > 0x1FFF)
            return false;
        pids->push_back(int(value));
        at = comma + 1;
    }
    return !pids->empty();
}

int RunMux(const MuxOptions& options) {
    // Every input is compared with the output before any work.
    for (const std::string& input : options.inputs) {
        if (SamePath(input, options.output)) {
            ShowMessage(options.output + ": the output would replace an input. ");
            return resultError;
        }
    }
    // An explicit clip output wins; otherwise the clip path is derived from the output.
    const std::string clipPath =
        options.clipOutput.empty() ? ClipInfoPathFor(options.output) : options.clipOutput;
    if (!options.force && FileExists(clipPath)) {
        ShowMessage(clipPath + " already exists: give --force to replace it. ");
        return resultError;
    }
    // Stream files (.m2ts, .mts) give their tracks; any other input is an elementary-stream
    // file (AC-3, WAV, PG or IG stream file) that becomes one track.
    std::vector<std::unique_ptr<SRipTracks>> inputs;
    std::vector<std::unique_ptr<SRawTrack>> raw;
    std::string firstStream;
    for (const std::string& input : options.inputs) {
        std::string path = input, language;
        // A malformed language suffix stops the whole command.
        if (!SplitLanguage(input, &path, &language))
            return resultError;
        if (!IsStreamFile(path)) {
            ProgressBar bar;
            auto track = OpenRawTrack(path, bar.Callback());
            if (!track)
                return resultError;
            // A language sets both the track's language and its source's three letters.
            if (!language.empty()) {
                track->SetLanguageByCode(language);
                std::copy(language.begin(), language.end(), track->Source.Language.begin());
            }
            raw.push_back(std::move(track));
            continue;
        }
        if (!language.empty()) {
            ShowMessage(input + ": a language is given to an elementary-stream file, not to a "
                                "stream file. ");
            return resultError;
        }
        // The first stream file's path is kept for the start time below.
        if (firstStream.empty())
            firstStream = path;
        auto tracks = std::make_unique<SRipTracks>();
        if (!AddTracksForStream(path, true, *tracks))
            return resultError;
        inputs.push_back(std::move(tracks));
    }
    // Scanning starts only once every input has been opened, before any start time or PID is
    // worked out.
    if (int result = ScanInputs(inputs, options.pids); result != resultSuccess)
        return result;
    // Elementary streams start with the first stream file: where its clip information says it
    // starts, else at its first presentation time stamp.
    if (!inputs.empty() && !raw.empty()) {
        // Used only when both kinds of input are mixed; if the clip start is 0 and the file cannot
        // be opened or shows no time stamps, start stays 0 and no start time is set.
        uint64_t start = inputs.front()->ClipStart;
        if (start == 0) {
            CFile file;
            FileError error(firstStream, 0);
            if (file.Open(firstStream, CFile::modeRead, &error)) {
                if (const auto stamps = FirstTimeStamps(file))
                    start = stamps->PTS;
            }
        }
        if (start != 0)
            SetClipStartTime(int64_t(start));
    }

    MuxTrackList all;
    int order = 0;
    // Orders run through all stream-file tracks in input order, then the elementary tracks: two
    // stream tracks and one AC-3 file give orders 0, 1 and 2.
    for (auto& input : inputs) {
        for (auto& track : input->Tracks) {
            track->Order = order++;
            all.push_back(track.get());
        }
    }
    for (auto& track : raw) {
        track->Order = order++;
        all.push_back(track.get());
    }
    MuxTrackList tracks;
    // AssignPids fills tracks from all; an empty result means nothing remained, which is reported
    // apart from an AssignPids failure.
    if (!AssignPids(all, &tracks))
        return resultError;
    if (tracks.empty()) {
        ShowMessage("No track to multiplex: the inputs hold none of the PIDs asked for. ");
        return resultError;
    }
    std::vector<int> pids;
    bool haveVideo = false;
    for (SMuxTrack* track : tracks) {
        pids.push_back(track->PID);
        haveVideo = haveVideo || track->IsVideo();
    }
    // A given application type wins; otherwise it is derived from the kept PIDs and the mux rate.
    const uint8_t applicationType = options.applicationType ? uint8_t(*options.applicationType)
                                                            : ApplicationType(pids, options.rate);
    // Types 1 to 3 are refused without a video track, whether given or derived.
    if (applicationType >= 1 && applicationType <= 3 && !haveVideo) {
        ShowMessage("Application type " + std::to_string(applicationType) +
                    " needs a video track. ");
        return resultError;
    }

    CMuxer muxer;
    muxer.SetOutput(options.output, clipPath);
    // Only the first stream file's PMT supplies the private information descriptor, and only when
    // it has one.
    const PMT* pmt = inputs.empty() ? nullptr : inputs.front()->Pmt.get();
    if (pmt && pmt->PrivateInfoDescriptor)
        muxer.SetPrivateInfo(*pmt->PrivateInfoDescriptor);
    // Init must succeed before Mux; the mux result, a cancel included, is returned as is.
    if (!muxer.Init(options.rate, tracks, applicationType, 0))
        return resultError;
    ProgressBar bar;
    return muxer.Mux(bar.Callback());
}

int RunClipInfo(const std::string& stream, const std::string& output, bool force) {
    // With no output given, the clip information is placed beside the stream by the folder rule.
    const std::string path = output.empty() ? ClipInfoPathFor(stream) : output;
    if (SamePath(path, stream)) {
        ShowMessage(path + ": the clip information would replace the stream file. ");
        return resultError;
    }
    if (!force && FileExists(path)) {
        ShowMessage(path + " already exists: give --force to replace it. ");
        return resultError;
    }
    SRipTracks tracks;
    // Tracks come from the stream's program map before the file is opened for the scan.
    if (!AddTracksForStream(stream, false, tracks))
        return resultError;
    CFile file;
    FileError error(stream, 0);
    if (!file.Open(stream, CFile::modeRead, &error)) {
        ShowMessage(stream + ":\n" + error.Description());
        return resultError;
    }
    std::unique_ptr<CLPI> clip;
    try {
        int result;
        {
            // The bar is gone before any message is shown.
            ProgressBar bar;
            result = MakeClipInfo(tracks, file, &clip, bar.Callback());
        }
        if (result != resultSuccess) {
            if (result == resultError)
                ShowMessage(stream + ":\nThe stream file could not be scanned. ");
            return result;
        }
    } catch (const FileError& failure) {
        ShowMessage(stream + ":\n" + failure.Description());
        return resultError;
    }
    // Warnings print only after a successful scan, before the file is written.
    PrintAttributeWarnings(tracks);
    return WriteClipInfo(*clip, path, true);
}

int RunVerify(const std::string& stream, const std::string& clipPath, bool json,
              std::ostream& out) {
    std::unique_ptr<CLPI> clip;
    try {
        // Clip information is read and parsed only when a path is given; otherwise the stream is
        // judged alone with a null clip.
        if (!clipPath.empty()) {
            const std::vector<uint8_t> data = ReadWholeFile(clipPath);
            clip = std::make_unique<CLPI>();
            // A parse result of zero or less counts as failure.
            if (clip->Parse(data.data(), data.size()) <= 0) {
                ShowMessage("Stream parse error:\n" + clipPath);
                return resultError;
            }
        }
        CFile file;
        // A failure to open throws FileError, which is reported below with the path it carries.
        file.OpenOrRaise(stream, CFile::modeRead);
        const VerifyReport report = VerifyStreamFile(file, clip.get());
        if (json) {
            out << report.ToJson().dump() << '\n';
        } else {
            // Text form: "a.m2ts: 1200 source packets, every rule holds", then one line per rule
            // marked ok or FAULT.
            out << report.path << ": " << report.packets << " source packets, "
                << (report.Ok() ? "every rule holds" : "FAULTY") << '\n';
            for (const VerifyRule& rule : report.rules)
                out << "  " << (rule.ok ? "ok    " : "FAULT ") << rule.rule << ": " << rule.detail
                    << '\n';
        }
        // Both forms return success only when every rule in the report holds.
        return report.Ok() ? resultSuccess : resultError;
    } catch (const FileError& error) {
        ShowMessage(error.Path() + ":\n" + error.Description());
        return resultError;
    }
}

}  // namespace vx::cli
