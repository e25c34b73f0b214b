#pragma once
// Text subtitles (SubRip, ASS/SSA and the other formats libavcodec decodes to ASS events) drawn
// by libass and written as a presentation-graphics stream file (.sup).
//
// The events are collected first; then the timeline is cut at every event's start and end, and
// for each piece libass draws what shows at that time into a picture of the video's size. A
// piece with something to show becomes an Epoch Start display set: one window and one object
// over the bounding box of the drawn pixels, with a palette of at most 255 colours chosen for
// them; a piece with nothing becomes a display set without objects that clears the window.
// Each display set is stamped with its presentation time only: the graphics stream analysis
// gives it decoding times from the decoder model.
//
// A player's decoder holds the coded data of a display set in a buffer of 1 MiB until it decodes
// it. A cue whose picture codes larger (a long text in a small font filling the screen) could not
// be brought in time whatever the multiplexer did: only its lowest rows that fit are drawn, from
// the start of a line of text where there is one, and the cut is reported.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vx {

// A picture drawn in part: when it shows (from the video's first picture), its coded size
// drawn whole, and the rows kept of its rows.
struct SCutPicture {
    int64_t AtMs = 0;
    size_t Bytes = 0;
    int KeptRows = 0, Rows = 0;
};

struct STextEvent {
    int64_t StartMs = 0;  // from the video's first picture
    int64_t EndMs = 0;
    std::string Line;  // an ASS event as libavcodec gives it (ReadOrder,Layer,Style,...,Text)
};

// The subtitle track of one file, drawn for a video of width x height.
class CTextSubtitleRenderer {
public:
    CTextSubtitleRenderer(int width, int height, uint8_t frameRateCode);
    ~CTextSubtitleRenderer();
    CTextSubtitleRenderer(const CTextSubtitleRenderer&) = delete;
    CTextSubtitleRenderer& operator=(const CTextSubtitleRenderer&) = delete;

    // The ASS header of the track (script info and styles); libavcodec's default for SubRip.
    void SetHeader(const std::string& header);
    // A font the file carries (a Matroska attachment).
    void AddFont(const std::string& name, const std::vector<uint8_t>& data);
    void AddEvent(STextEvent event);
    size_t EventCount() const { return events_.size(); }

    // Draws the events and returns the graphics stream file's bytes, every time stamp moved by
    // offset (90 kHz), the pictures drawn in part in cut (when given); false with the reason
    // when libass cannot be set up or a display set does not fit its segments.
    bool Render(std::vector<uint8_t>& out, std::string& reason, int64_t offset = 0,
                std::vector<SCutPicture>* cut = nullptr);

private:
    struct Library;
    std::unique_ptr<Library> library_;
    int width_;
    int height_;
    uint8_t frameRate_;
    std::string header_;
    std::vector<STextEvent> events_;
};

}  // namespace vx
