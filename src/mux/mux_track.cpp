/*
 * Holds SMuxTrack's base methods and the free functions that set up a clip's tracks. AssignPids
 * sorts enabled tracks into seven groups by PidGroupOf, orders each by Order and then by current
 * PID, and numbers them consecutively from kPidGroupBases. ChooseKeyPointTracks marks which tracks
 * collect entry points and with what EpStreamType. StreamAttributesOf packs a STREAM_INFO into
 * STREAM_ATTRIBUTES, and MakeStreamDescriptions builds the buffer-model descriptions for a coding
 * type. NextBufferTime combines the times reported by a track's Descriptions.
 */
#include "mux/mux_track.h"

#include <algorithm>
#include <cstdio>

#include "foundation/language.h"
#include "foundation/messages.h"
#include "streams/coding_types.h"

namespace vx {

SMuxTrack::~SMuxTrack() = default;

std::string SMuxTrack::GetLanguageText() const {
    return CodeOf(Language);
}

void SMuxTrack::SetLanguageByCode(const std::string& code) {
    Language = IndexOfCode(code);
}

// Returns true only when the language changes; -1 is never stored.
bool SMuxTrack::SetLanguage(int index) {
    if (index == -1 || index == Language)
        return false;
    Language = index;
    return true;
}

bool SMuxTrack::IsDisplaySetStart() const {
    return false;
}

uint64_t SMuxTrack::GetFrameTicks() const {
    return 0;
}

double SMuxTrack::GetFrameDuration() const {
    return 0;
}

uint64_t SMuxTrack::NextBufferTime() const {
    // A base-layer AU goes to both descriptions, an extension AU to the second only but waits
    // on the base layer's buffers too: both constrain either way.
    uint64_t latest = 0;
    // Takes the latest time over all descriptions; with no descriptions it is 0.
    for (const auto& description : Descriptions)
        latest = std::max(latest, description->NextBufferTime());
    return latest;
}

bool SMuxTrack::IsVideo() const {
    return vx::IsVideoType(GetCodingType());
}

bool SMuxTrack::IsAudio() const {
    return vx::IsAudioType(GetCodingType());
}

// Clears the per-pass state, key points included, so that the track can be read again from the
// start.
void SMuxTrack::ResetPass() {
    readFailed_ = false;
    cancelled_ = false;
    Finished = false;
    NextTime = 0;
    LargestDts = 0;
    AtAuStart = true;
    PresentationEnd = 0;
    KeyPoints.RemoveAll();
}

// Sets only the presentation time and returns the new point's index.
int SMuxTrack::AddKeyPoint(uint64_t pts) {
    KEY_POINT_INFO point;
    point.PresentationTime = pts;
    KeyPoints.Add(point);
    return KeyPoints.GetCount() - 1;
}

// Groups 0 to 4 hold primary video, audio, PG, IG and any other type; secondary audio goes to 5
// and every other secondary track to 6, matching AssignPids' seven groups.
int PidGroupOf(uint8_t codingType, bool primary) {
    const StreamCategory category = CategoryOf(codingType);
    if (!primary)
        return category == StreamCategory::audio ? 5 : 6;
    switch (category) {
        case StreamCategory::video:
            return 0;
        case StreamCategory::audio:
            return 1;
        case StreamCategory::pg:
            return 2;
        case StreamCategory::ig:
            return 3;
        default:
            return 4;
    }
}

bool AssignPids(const MuxTrackList& tracks, MuxTrackList* ordered) {
    std::vector<SMuxTrack*> groups[7];
    for (SMuxTrack* track : tracks) {
        // Disabled tracks keep their PID and are left out of ordered.
        if (track->Enabled)
            groups[PidGroupOf(track->GetCodingType(), track->Primary)].push_back(track);
    }
    ordered->clear();
    for (int g = 0; g < 7; ++g) {
        auto& group = groups[g];
        // Stable, so tracks equal in Order and PID keep their list order.
        std::stable_sort(group.begin(), group.end(), [](const SMuxTrack* a, const SMuxTrack* b) {
            return a->Order != b->Order ? a->Order < b->Order : a->PID < b->PID;
        });
        // The first track past the group's size is the one named; ordered is emptied, so the
        // caller gets no partial assignment.
        if (int(group.size()) > kPidGroupSizes[g]) {
            const SMuxTrack* extra = group[size_t(kPidGroupSizes[g])];
            ShowMessage("No PID left for the track " + extra->Describe(false) +
                        ": a clip holds at most " + std::to_string(kPidGroupSizes[g]) +
                        " such tracks. ");
            ordered->clear();
            return false;
        }
        for (size_t i = 0; i < group.size(); ++i) {
            // PIDs within a group are consecutive from its base in sorted order, and ordered lists
            // the groups from 0 to 6.
            group[i]->PID = kPidGroupBases[g] + int(i);
            ordered->push_back(group[i]);
        }
    }
    return true;
}

void ChooseKeyPointTracks(const MuxTrackList& tracks, uint8_t applicationType) {
    bool haveVideo = false;
    for (SMuxTrack* track : tracks) {
        // Every track is reset first, so choices from an earlier call do not remain.
        track->CollectsKeyPoints = false;
        track->EpStreamType = 0;
        if (track->IsVideo()) {
            track->CollectsKeyPoints = true;
            track->EpStreamType = 1;
            haveVideo = true;
        }
    }
    // Any video track makes video the only collector; otherwise one track is chosen below.
    if (haveVideo || tracks.empty())
        return;
    SMuxTrack* first = tracks.front();
    auto choose = [](SMuxTrack* track, uint8_t epType) {
        track->CollectsKeyPoints = true;
        track->EpStreamType = epType;
    };
    const bool primaryAudioFirst = first->IsAudio() && first->Primary;
    // Type 4 always uses the first track; type 7 uses it when it is primary audio. Both give
    // EpStreamType 3.
    if (applicationType == 4 || (applicationType == 7 && primaryAudioFirst)) {
        choose(first, 3);
        return;
    }
    if (applicationType != 7)
        return;
    // Next, type 7 uses the first secondary audio track with 4, else a first PG or IG track with 6
    // or 7; any other case chooses no track.
    for (SMuxTrack* track : tracks) {
        if (track->IsAudio() && !track->Primary) {
            choose(track, 4);
            return;
        }
    }
    if (first->GetCodingType() == coding::kPg)
        choose(first, 6);
    else if (first->GetCodingType() == coding::kIg)
        choose(first, 7);
}

void StreamAttributesOf(const STREAM_INFO& info, const std::string& language,
                        STREAM_ATTRIBUTES& attributes) {
    // Cleared first, so bytes a kind does not use stay zero.
    attributes = {};
    attributes.StreamCodingType = info.StreamCodingType;
    switch (STREAM_ATTRIBUTES::KindOf(info.StreamCodingType)) {
        case STREAM_ATTRIBUTES::kindVideo:
            // Format in the high nibble and rate in the low: VideoFormat 6 with FrameRate 3 gives
            // 0x63.
            attributes.bytes[0] = uint8_t(info.VideoFormat << 4 | info.FrameRate);
            // HEVC: dynamic range type and colour space.
            if (info.StreamCodingType == coding::kHevc)
                attributes.bytes[1] = info.AttributeBytes[2];
            break;
        case STREAM_ATTRIBUTES::kindAudio:
            attributes.bytes[0] = uint8_t(info.PresentationType << 4 | info.SamplingFrequency);
            break;
        case STREAM_ATTRIBUTES::kindText:
            attributes.bytes[0] = info.CharacterCode;
            break;
        default:
            break;
    }
    attributes.SetLanguageCode(language);
}

bool MakeStreamDescriptions(const STREAM_INFO& attributes, uint8_t profile, uint8_t level,
                            bool primary, const std::string& described, StdList& descriptions) {
    // Cleared first, so a false return leaves the list empty.
    descriptions.clear();
    const uint8_t type = attributes.StreamCodingType;
    const uint8_t format = attributes.VideoFormat;
    const bool sd = format == 1 || format == 2 || format == 3 || format == 7;  // 480 or 576 lines
    switch (type) {
        case coding::kMpeg2Video: {
            auto d = std::make_unique<CMpeg2Std>();
            // Profile in the high nibble and level in the low, e.g. 4 and 8 give 0x48; when both
            // are 0 the default depends on sd.
            const int both = profile != 0 || level != 0 ? (profile << 4 | level) : 0;
            d->SetLevel(both != 0 ? both : (sd ? 0x48 : 0x44), primary);
            descriptions.push_back(std::move(d));
            break;
        }
        case coding::kAvc: {
            auto d = std::make_unique<CAvcStd>();
            d->SetLevel(level != 0 ? level : (sd ? 30 : 41), primary);
            descriptions.push_back(std::move(d));
            break;
        }
        case coding::kHevc:
            descriptions.push_back(std::make_unique<CHevcStd>());
            break;
        case coding::kVc1: {
            auto d = std::make_unique<CVc1Std>();
            d->SetLevel(level != 0 ? level : (sd ? 2 : 3), primary);
            descriptions.push_back(std::move(d));
            break;
        }
        case coding::kLpcm: {
            auto d = std::make_unique<CLpcmStd>();
            d->SetSamplingFrequency(attributes.SamplingFrequency);
            descriptions.push_back(std::move(d));
            break;
        }
        case coding::kAc3:
            descriptions.push_back(std::make_unique<CAc3Std>());
            break;
        case coding::kDts:
            descriptions.push_back(std::make_unique<CDtsStd>());
            break;
        case coding::kTrueHd:
            // TrueHD, E-AC-3 and DTS-HD each get two descriptions, with the core first.
            descriptions.push_back(std::make_unique<CAc3Std>(type));
            descriptions.push_back(std::make_unique<CMlpStd>(type));
            break;
        case coding::kEac3:
            descriptions.push_back(std::make_unique<CAc3Std>(type));
            descriptions.push_back(std::make_unique<CDdpStd>(type, true));
            break;
        case coding::kDtsHd:
        case coding::kDtsHdXll:
            descriptions.push_back(std::make_unique<CDtsStd>(type));
            descriptions.push_back(std::make_unique<CDtsHdStd>(type, true));
            break;
        case coding::kEac3Secondary:
            descriptions.push_back(std::make_unique<CDdpStd>(type, false));
            break;
        case coding::kDtsHdSecondary:
            descriptions.push_back(std::make_unique<CDtsHdStd>(type, false));
            break;
        case coding::kPg:
            descriptions.push_back(std::make_unique<CPgStd>());
            break;
        case coding::kIg:
            descriptions.push_back(std::make_unique<CIgStd>());
            break;
        case coding::kTextSubtitle:
            ShowMessage("The text subtitle track " + described +
                        " cannot be multiplexed: its decoder buffer is not modelled. ");
            return false;
        default:
            ShowMessage("The track " + described + " has no coding type a clip can carry. ");
            return false;
    }
    // Only single-description lists are marked here; two-description lists keep the primary flags
    // given to their constructors.
    if (!primary && descriptions.size() == 1)
        descriptions.front()->SetPrimary(false);
    return true;
}

}  // namespace vx
