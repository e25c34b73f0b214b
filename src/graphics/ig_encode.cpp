// Encoding the interactive composition model into graphics-stream units.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "foundation/file.h"
#include "foundation/messages.h"
#include "graphics/convert.h"
#include "graphics/ig_encode.h"
#include "graphics/ig_model.h"
#include "graphics/run_length.h"

namespace vx {

namespace {

// Earliest PTS, in 90 kHz ticks, that any display set is given; PresentationTime raises smaller
// presentation times to it.
constexpr uint32_t kFirstPresentation = 131070;

// Rounds the quotient toward positive infinity when b is positive: CeilDiv(7, 2) is 4, and for a
// negative a the truncating division already rounds up, so CeilDiv(-7, 2) is -3.
int64_t CeilDiv(int64_t a, int64_t b) {
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// Area in pixels, multiplied in 64 bits; a null object counts as 0, so callers can pass an absent
// state object without checking it first.
int64_t Pixels(const CGraphicObject* g) {
    return g ? int64_t(g->Width) * g->Height : 0;
}

// The reason pointer is optional everywhere in this file; a null one simply drops the text.
void SetReason(std::string* reason, const std::string& text) {
    if (reason)
        *reason = text;
}

// Collects objects once each, in first-reference order, through the mark flag.
class ObjectCollector {
public:
    // Relies on the mark flags: callers clear them with ClearMarks before collecting, so every
    // object starts unmarked, and clear them again afterwards.
    ObjectCollector(CEpoch& epoch, CNamedPtrCollection& into) : epoch_(epoch), into_(into) {}

    void Take(CGraphicObject* g) { CollectMarked(g, into_); }
    // The objects whose ids run between the state's start and end ids.
    void TakeState(const CButtonStateInfo& s) {
        // A state needs both a start and an end object to name a range; a state with only one
        // contributes nothing here.
        if (s.Start.Ptr == nullptr || s.End.Ptr == nullptr)
            return;
        // The range is inclusive and taken in either direction: start id 5 and end id 3 collect
        // ids 3, 4 and 5.
        int32_t a = s.Start.Ptr->GetId(), b = s.End.Ptr->GetId();
        if (a > b)
            std::swap(a, b);
        for (int32_t id = a; id <= b; ++id) Take(epoch_.Graphics.FindById(id));
    }
    void TakeEffects(const CEffectSequenceObject& seq) {
        for (CEffectObject* e : seq.Children())
            for (CCompositionObject* o : e->Children()) Take(o->Object.Ptr);
    }
    int Count() const { return into_.GetCount(); }

private:
    CEpoch& epoch_;
    CNamedPtrCollection& into_;
};

}  // namespace

// Resets the mark flag of every graphic item and every palette of the epoch, so that the next
// CollectMarked pass starts with nothing taken.
void ClearMarks(CEpoch& epoch) {
    CNamedPtrCollection all;
    epoch.Graphics.CollectItems(&all);
    for (CNamedObject* o : all) o->SetMark(0);
    for (CErgbPalette* p : epoch.Palettes.Children()) p->SetMark(0);
}

// Takes objects in decoding order: in-effects, the normal states of the default buttons, the
// selected states, the activated states of default buttons, every state of the remaining buttons,
// then out-effects. The returned index counts from the start of into, including objects an earlier
// call already put there, and is -1 when nothing for the first display was added.
int CollectPageObjects(CEpoch& epoch, const CPage& page, CNamedPtrCollection& into) {
    ObjectCollector take(epoch, into);
    const int before = take.Count();
    take.TakeEffects(page.InEffects);
    for (CBog* bog : page.Children())
        if (CBdButton* d = bog->DefaultButton.Ptr)
            take.TakeState(d->States[CBdButton::kNormal]);
    // If the normal states added nothing new, lastInitial stays -1 unless the selected states
    // below add objects.
    int lastInitial = take.Count() > before ? take.Count() - 1 : -1;
    const int beforeSelected = take.Count();
    CBdButton* selected = page.DefaultSelectedButton.Ptr;
    if (selected)
        take.TakeState(selected->States[CBdButton::kSelected]);
    for (CBog* bog : page.Children())
        if (CBdButton* d = bog->DefaultButton.Ptr)
            take.TakeState(d->States[CBdButton::kSelected]);
    // With a default-selected button, the first object added by the selected states ends the
    // initial set; without one, the last object added by them ends it.
    if (take.Count() > beforeSelected)
        lastInitial = selected ? beforeSelected : take.Count() - 1;
    for (CBog* bog : page.Children())
        if (CBdButton* d = bog->DefaultButton.Ptr)
            take.TakeState(d->States[CBdButton::kActivated]);
    for (CBog* bog : page.Children())
        for (CBdButton* b : bog->Children()) {
            // Default buttons and the default-selected button were already collected above, so
            // their states are skipped here; the mark flags would drop repeats anyway.
            if (b == bog->DefaultButton.Ptr || b == selected)
                continue;
            for (const CButtonStateInfo& s : b->States) take.TakeState(s);
        }
    take.TakeEffects(page.OutEffects);
    return lastInitial;
}

// Counts each distinct object once across all pages of the set, whether it appears in effects or
// in button state ranges. The sum is in bytes at one byte a pixel.
int64_t DecodedObjectBytes(const CEpoch& epoch, const CDisplaySet& set) {
    // A state of several objects shows those between its first and last in the epoch's
    // order, the order that gives them their ids when the menu is encoded.
    CNamedPtrCollection all;
    epoch.Graphics.CollectItems(&all);
    std::map<const CNamedObject*, int> order;
    for (int i = 0; i < all.GetCount(); ++i) order.emplace(all.GetAt(i), i);
    std::set<const CNamedObject*> objects;
    auto take = [&](const CButtonStateInfo& s) {
        const auto a = order.find(s.Start.Ptr), b = order.find(s.End.Ptr);
        // A state whose ends are not graphic items of this epoch adds nothing.
        if (a == order.end() || b == order.end())
            return;
        for (int i = std::min(a->second, b->second); i <= std::max(a->second, b->second); ++i)
            objects.insert(all.GetAt(i));
    };
    for (const CPage* page : set.Children()) {
        for (const CEffectSequenceObject* seq : {&page->InEffects, &page->OutEffects})
            for (const CEffectObject* e : seq->Children())
                for (const CCompositionObject* o : e->Children())
                    if (o->Object.Ptr != nullptr)
                        objects.insert(o->Object.Ptr);
        for (const CBog* bog : page->Children())
            for (const CBdButton* b : bog->Children())
                for (const CButtonStateInfo& s : b->States) take(s);
    }
    int64_t bytes = 0;
    for (const CNamedObject* g : objects) bytes += Pixels(static_cast<const CGraphicObject*>(g));
    return bytes;
}

// One decimal place: 17,825,792 bytes gives "17.0".
std::string MebibytesText(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(bytes) / double(1 << 20));
    return text;
}

std::string DecodedObjectBufferOverflow(const std::string& menu, int64_t bytes) {
    return "the button pictures of " + menu + " take " + MebibytesText(bytes) +
           " MiB decoded (one byte a pixel, every state of every page), more than the 16 MiB "
           "a player's buffer for menu pictures holds";
}

// Maps a video frame-rate code to an exact fraction of frames per second; any other code, 5
// included, returns false and leaves both outputs unset.
bool FrameRateOf(uint8_t code, int64_t& numerator, int64_t& denominator) {
    switch (code) {
        case 1:
            numerator = 24000, denominator = 1001;
            return true;
        case 2:
            numerator = 24, denominator = 1;
            return true;
        case 3:
            numerator = 25, denominator = 1;
            return true;
        case 4:
            numerator = 30000, denominator = 1001;
            return true;
        case 6:
            numerator = 50, denominator = 1;
            return true;
        case 7:
            numerator = 60000, denominator = 1001;
            return true;
        default:
            return false;
    }
}

// Returns false without changing the menu when the video frame-rate code is unknown or the
// animation rate is not positive; the negated comparison also rejects NaN.
bool ApplyButtonAnimation(CIgObject& menu, const SButtonAnimation& animation) {
    int64_t num, den;
    if (!FrameRateOf(menu.VideoDescriptor.FrameRate, num, den) || !(animation.FramesPerSecond > 0))
        return false;
    const double videoRate = double(num) / double(den);
    // Video frames per animation frame, rounded and kept within 1..255: at 24000/1001 video and 12
    // fps animation, 23.976 / 12 rounds to 2; an animation faster than twice the video rate rounds
    // to 0 and is raised to 1.
    const uint8_t code =
        uint8_t(std::clamp(std::lround(videoRate / animation.FramesPerSecond), 1L, 255L));
    // A state animates only when its start and end objects are both set and differ.
    auto animated = [](const CButtonStateInfo& s) {
        return s.Start.Ptr && s.End.Ptr && s.Start.Ptr != s.End.Ptr;
    };
    for (CEpoch* epoch : menu.Children())
        for (CDisplaySet* ds : epoch->Children())
            for (CPage* page : ds->Children()) {
                bool any = false;
                for (CBog* bog : page->Children())
                    for (CBdButton* b : bog->Children())
                        for (int s = 0; s < 3; ++s) {
                            CButtonStateInfo& state = b->States[size_t(s)];
                            if (!animated(state))
                                continue;
                            any = true;
                            // The activated state keeps its own RepeatFlag; only the normal and
                            // selected states follow the requested repeat setting.
                            if (s != CBdButton::kActivated)
                                state.RepeatFlag = animation.Repeat ? 1 : 0;
                        }
                // Pages without an animated state keep their existing frame-rate code.
                if (any)
                    page->AnimationFrameRateCode = code;
            }
    return true;
}

// Gives the presentation time of the display set and the time its decoding starts; fails for an
// unknown frame rate or a time past 32 bits.
bool PresentationTime(uint8_t frameRate, uint32_t startFrame, int64_t decodeDuration,
                      uint32_t& presentation, uint32_t& decodeStart) {
    int64_t num, den;
    if (!FrameRateOf(frameRate, num, den))
        return false;
    // One frame in ticks, truncated: 3003 at 30000/1001, 3750 at 24.
    const int64_t period = 90000 * den / num;
    // startFrame / fps x 90 000, rounded half up, exactly.
    int64_t p = (2 * int64_t(startFrame) * 90000 * den + num) / (2 * num);
    // The decoding time rounded up to whole frames, so decodeStart = p - decodeDuration never
    // falls below 0. With a duration of 10,000 at period 3003, this gives 4 frames, or 12,012
    // ticks. Frame 10 (30,030) is then raised to 131,070, and decoding starts at 121,070.
    const int64_t room = period * CeilDiv(decodeDuration, period);
    p = std::max({p, room, int64_t(kFirstPresentation)});
    if (p > int64_t(UINT32_MAX))
        return false;
    presentation = uint32_t(p);
    decodeStart = uint32_t(p - decodeDuration);
    return true;
}

// Estimates the decoding time in 90 kHz ticks of the objects the first page shows at once (indices
// 0..lastInitial), plus the time to compose its default buttons.
int64_t DecodeDuration(const CNamedPtrCollection& objects, int lastInitial, bool epochStart,
                       const SVideoDescriptor& video, const CPage* firstPage) {
    int64_t b = 0;
    for (int i = 0; i <= lastInitial; ++i)
        b += CeilDiv(Pixels(static_cast<CGraphicObject*>(objects.GetAt(i))) * 9, 800);
    if (epochStart)
        b = std::max(b, CeilDiv(int64_t(video.Width) * video.Height * 9, 1600));
    int64_t c = 0;
    // c holds eight times the pixel count of the buttons first drawn: every default button's first
    // normal object, with one button counted in its selected state instead of its normal one.
    if (firstPage) {
        bool anyDefault = false;
        for (CBog* bog : firstPage->Children())
            if (CBdButton* d = bog->DefaultButton.Ptr) {
                anyDefault = true;
                c += Pixels(d->States[CBdButton::kNormal].First()) * 8;
            }
        if (CBdButton* s = firstPage->DefaultSelectedButton.Ptr) {
            c = c - Pixels(s->States[CBdButton::kNormal].First()) * 8 +
                Pixels(s->States[CBdButton::kSelected].First()) * 8;
        } else if (anyDefault) {
            // Without a default-selected button, the default button with the largest first graphic
            // stands for the selected one; anyDefault guarantees at least one candidate, and pixel
            // counts are never below 0, so largest is always set.
            CBdButton* largest = nullptr;
            int64_t size = -1;
            for (CBog* bog : firstPage->Children())
                if (CBdButton* d = bog->DefaultButton.Ptr) {
                    int64_t px = Pixels(d->FirstGraphic());
                    if (px > size) {
                        size = px;
                        largest = d;
                    }
                }
            c = c - size * 8 + Pixels(largest->States[CBdButton::kSelected].First()) * 8;
        } else {
            c = 0;
        }
    }
    // Every term of c is a multiple of 8, so c / 8 is exact; the composition costs ceil(pixels × 9
    // / 1600).
    return b + CeilDiv((c / 8) * 9, 1600);
}

// Both outputs are cleared first, so a page with no objects succeeds with an empty palette and no
// pictures. pictures keeps the collection order, each entry pairing an object with its indexed
// bitmap.
bool PagePaletteFromImages(CEpoch& epoch, const CPage& page, CErgbPalette& palette,
                           std::vector<SPagePicture>& pictures, std::string* reason) {
    palette.RemoveAll();
    pictures.clear();
    CNamedPtrCollection objects;
    ClearMarks(epoch);
    CollectPageObjects(epoch, page, objects);
    // Marks are cleared again, because CollectPageObjects leaves the collected objects marked.
    ClearMarks(epoch);
    if (objects.GetCount() == 0)
        return true;
    // sources is sized before any pointer is taken, so the pointers stay valid while it is filled.
    std::vector<CBitmap> sources(size_t(objects.GetCount()));
    std::vector<const CBitmap*> pointers;
    for (int i = 0; i < objects.GetCount(); ++i) {
        // A picture that fails to load ends the whole page; LoadPicture supplies the reason.
        if (!static_cast<CGraphicObject*>(objects.GetAt(i))
                 ->LoadPicture(sources[size_t(i)], reason))
            return false;
        pointers.push_back(&sources[size_t(i)]);
    }
    std::vector<CBitmap> indexed;
    ColorTable table;
    int transparent = 255;
    // All pictures of the page are converted together, so they share one colour table; indexed[i]
    // belongs to objects[i].
    if (!ConvertSetTo8Bit(pointers, indexed, table, transparent)) {
        SetReason(reason, "the pictures of page \"" + page.GetName() + "\" cannot be converted");
        return false;
    }
    palette.FromColorTable(table, 255, 0.0);
    for (int i = 0; i < objects.GetCount(); ++i)
        pictures.push_back(
            {static_cast<CGraphicObject*>(objects.GetAt(i)), std::move(indexed[size_t(i)])});
    return true;
}

namespace {

class DisplaySetEncoder {
public:
    DisplaySetEncoder(CIgObject& ig, CEpoch& epoch, CDisplaySet& ds, std::string* reason)
        : ig_(ig), epoch_(epoch), ds_(ds), reason_(reason) {}

    // Appends the display set's units to out; base is the position out starts at in the file.
    bool Run(ByteWriter& out, int64_t base) {
        // The steps run in a fixed order. First shared palettes, then page ids and per-page
        // preparation, and then the composition. After those come the objects, the stamps and
        // finally the output.
        segments_.CompositionState = ds_.CompositionState;
        const SVideoDescriptor& video = ig_.VideoDescriptor;
        int64_t num, den;
        if (!FrameRateOf(video.FrameRate, num, den))
            return Fail("the menu's frame-rate code " + std::to_string(video.FrameRate) +
                        " is not a frame rate");
        CollectPalettes();
        if (ds_.GetCount() == 0)
            return Fail("display set \"" + ds_.GetName() + "\" has no pages");
        if (ds_.GetCount() > 255)
            return Fail("display set \"" + ds_.GetName() + "\" has " +
                        std::to_string(ds_.GetCount()) + " pages; at most 255 can be written");
        // Pages are numbered 0 upward in their order, at most 254 given the check above.
        int pageId = 0;
        for (CPage* page : ds_.Children()) page->SetId(pageId++);
        // PreparePage sets palette ids and refreshes references before the composition is written,
        // so the written composition carries them.
        for (CPage* page : ds_.Children())
            if (!PreparePage(*page))
                return false;

        CModelWriter composition;
        if (!ds_.Write(composition))
            return Fail(composition.Error());
        FragmentComposition(segments_, composition.Out().Buffer(), video);

        CNamedPtrCollection objects;
        int lastInitial = -1;
        // Marks are cleared once for all pages, so an object shown on several pages is coded once,
        // and only the first page's index is kept. Because that page is collected first into an
        // empty list, its index counts from 0, as DecodeDuration expects.
        ClearMarks(epoch_);
        for (int i = 0; i < ds_.GetCount(); ++i) {
            int last = CollectPageObjects(epoch_, *ds_.GetAt(i), objects);
            if (i == 0)
                lastInitial = last;
        }
        ClearMarks(epoch_);
        // The buffer check runs before any object data is built.
        if (const int64_t decoded = DecodedObjectBytes(epoch_, ds_);
            decoded > kDecodedObjectBufferBytes)
            return Fail(DecodedObjectBufferOverflow("\"" + ig_.GetName() + "\"", decoded) +
                        ": use fewer or smaller button pictures");
        for (CNamedObject* o : objects)
            if (!AppendObject(*static_cast<CGraphicObject*>(o)))
                return false;

        const int64_t j = DecodeDuration(objects, lastInitial, ds_.CompositionState == kEpochStart,
                                         video, ds_.GetAt(0));
        // Every display set ends with an end segment; a default one is created when none is set.
        if (!segments_.End)
            segments_.End = std::make_unique<CEs>();
        uint32_t p, d;
        if (!PresentationTime(video.FrameRate, ds_.StartFrame, j, p, d))
            return Fail("the presentation time of \"" + ds_.GetName() + "\" exceeds 32 bits");
        // Every segment gets decode start d and presentation time p.
        SetTimeStamps(segments_, d, p);
        std::string why;
        if (!EmitDisplaySet(segments_, out, base, &why))
            return Fail(why);
        return true;
    }

private:
    bool Fail(const std::string& text) {
        SetReason(reason_, text);
        return false;
    }

    // Gives each distinct palette that a page or its effects use one PDS, in first-use order.
    // pdsOf_ records the PDS palette id that PreparePage later assigns to pages with their own
    // palette.
    void CollectPalettes() {
        ClearMarks(epoch_);
        CNamedPtrCollection palettes;
        for (CPage* page : ds_.Children()) {
            CollectMarked(page->Palette.Ptr, palettes);
            for (CEffectSequenceObject* seq : {&page->InEffects, &page->OutEffects})
                for (CEffectObject* e : seq->Children()) CollectMarked(e->Palette.Ptr, palettes);
        }
        for (CNamedObject* p : palettes) {
            CPds& pds = AddPalette(segments_);
            FillPds(pds, *static_cast<CErgbPalette*>(p), Matrix());
            pdsOf_[p] = pds.PaletteId;
        }
        ClearMarks(epoch_);
    }

    // The colour matrix is chosen from the video height alone.
    ColourMatrix Matrix() const { return MatrixForVideo(ig_.VideoDescriptor.Height); }

    // Errors shown this way are also returned through Fail, so the caller receives them as well.
    static void ShowError(const std::string& message) { ShowMessage(" Error:" + message); }

    bool CheckButtonState(const CBdButton& b, const CButtonStateInfo& s) {
        // A state must have both objects or neither.
        if ((s.Start.Ptr == nullptr) != (s.End.Ptr == nullptr))
            return Fail("button \"" + b.GetName() + "\" has a state with only " +
                        (s.Start.Ptr ? "a start" : "an end") + " object");
        // Start and end objects must match in size: a 40 × 20 start with a 40 × 22 end is
        // rejected.
        if (s.Start.Ptr &&
            (s.Start.Ptr->Width != s.End.Ptr->Width || s.Start.Ptr->Height != s.End.Ptr->Height))
            return Fail("button \"" + b.GetName() +
                        "\" has a state whose start and end objects differ in size");
        return true;
    }

    bool PreparePage(CPage& page) {
        if (page.GetCount() == 0) {
            ShowError("has no buttons");
            return Fail(page.GetName() + " has no buttons");
        }
        if (page.GetCount() > 255)
            return Fail("page \"" + page.GetName() + "\" has " + std::to_string(page.GetCount()) +
                        " BOGs; at most 255 can be written");
        std::vector<SRect> rects;
        for (CBog* bog : page.Children()) rects.push_back(bog->Rect());
        // Every pair of BOG rectangles is compared once; the first overlapping pair stops the
        // page.
        for (size_t i = 0; i < rects.size(); ++i)
            for (size_t j = i + 1; j < rects.size(); ++j)
                if (rects[i].Overlaps(rects[j])) {
                    const std::string names =
                        page.GetAt(int(i))->GetName() + " - " + page.GetAt(int(j))->GetName();
                    ShowError("Buttons of different group overlapped (" + names + ")");
                    return Fail("Buttons of different group overlapped (" + names + ")");
                }
        page.InEffects.RefreshIds();
        page.OutEffects.RefreshIds();
        page.DefaultSelectedButton.Refresh();
        page.DefaultActivatedButton.Refresh();

        if (page.Palette.Ptr) {
            // A page palette was collected by CollectPalettes, so its PDS id is already in pdsOf_.
            page.PaletteIdRef = pdsOf_[page.Palette.Ptr];
        } else if (!MakePagePalette(page)) {
            return false;
        }

        for (CBog* bog : page.Children()) {
            for (CBdButton* b : bog->Children()) b->RefreshIds();
            bog->DefaultButton.Refresh();
            // States are checked after the default button is refreshed; any bad state stops the
            // page.
            for (CBdButton* b : bog->Children()) {
                for (const CButtonStateInfo& s : b->States)
                    if (!CheckButtonState(*b, s))
                        return false;
                b->RefreshIds();
            }
        }
        return true;
    }

    // A page without a palette: its pictures are converted together to one shared table,
    // which becomes a palette of its own (one PDS), and the converted pictures are the ones
    // coded, so that every index means the same colour on the page.
    bool MakePagePalette(CPage& page) {
        CErgbPalette palette;
        std::vector<SPagePicture> pictures;
        if (!PagePaletteFromImages(epoch_, page, palette, pictures, reason_))
            return false;
        // An object converted for an earlier palette-less page has indices into that page's table,
        // so it cannot be recoded for this one. Every picture is checked before the PDS is added,
        // so a failure adds nothing.
        for (const SPagePicture& p : pictures) {
            auto it = converted_.find(p.object);
            if (it != converted_.end())
                return Fail("graphic object \"" + p.object->GetName() + "\" is shown on page \"" +
                            it->second.page + "\" and on page \"" + page.GetName() +
                            "\", neither of which has a palette; give them one");
        }
        CPds& pds = AddPalette(segments_);
        page.PaletteIdRef = pds.PaletteId;
        FillPds(pds, palette, Matrix());
        for (SPagePicture& p : pictures)
            converted_[p.object] = {page.GetName(), std::move(p.picture)};
        return true;
    }

    bool AppendObject(const CGraphicObject& g) {
        std::vector<uint8_t> data;
        std::string why;
        auto it = converted_.find(&g);
        // A picture converted for a page palette is coded from its indexed bitmap; any other
        // object is coded from its own data.
        bool ok = it != converted_.end() ? BuildObjectData(it->second.picture, data, &why)
                                         : BuildObjectData(g, data, &why);
        if (!ok)
            return Fail("graphic object \"" + g.GetName() + "\": " + why);
        // Ids run from 0 to 0xFFFE; 0xFFFF and negative ids are refused.
        if (g.GetId() < 0 || g.GetId() > 0xFFFE)
            return Fail("graphic object \"" + g.GetName() + "\" has id " +
                        std::to_string(g.GetId()) + "; object ids run from 0 to 65534");
        AppendObjectData(segments_, uint16_t(g.GetId()), data);
        return true;
    }

    struct Converted {
        std::string page;
        CBitmap picture;
    };

    CIgObject& ig_;
    CEpoch& epoch_;
    CDisplaySet& ds_;
    std::string* reason_;
    CDsData segments_;
    // Palette object to the id of the PDS written for it.
    std::map<const CNamedObject*, uint8_t> pdsOf_;
    // Object to the palette-less page it was converted for and its indexed picture.
    std::map<const CGraphicObject*, Converted> converted_;
};

}  // namespace

// Graphics are renumbered from 0 through Renumber; palettes get ids 0 upward in child order.
void RenumberObjects(CEpoch& epoch) {
    int32_t next = 0;
    epoch.Graphics.Renumber(next);
    int32_t id = 0;
    for (CErgbPalette* p : epoch.Palettes.Children()) p->SetId(id++);
}

// Fails with a reason when no epoch has a display set.
bool CIgObject::Encode(ByteWriter& out, bool renumber, std::string* reason) {
    int displaySets = 0;
    for (CEpoch* epoch : Children()) displaySets += epoch->GetCount();
    if (displaySets == 0) {
        SetReason(reason, "the menu has no display sets");
        return false;
    }
    for (CEpoch* epoch : Children()) {
        if (renumber)
            RenumberObjects(*epoch);
        // Each display set is built in its own buffer and appended only on success. Its base is
        // the file position where its units will land. On failure, out still holds the units of
        // earlier display sets.
        for (CDisplaySet* ds : epoch->Children()) {
            ByteWriter units;
            DisplaySetEncoder encoder(*this, *epoch, *ds, reason);
            if (!encoder.Run(units, int64_t(out.Position())))
                return false;
            out.Bytes(units.Buffer());
        }
    }
    return true;
}

// The whole stream is encoded in memory first, so an encoding failure never touches the file.
bool CIgObject::Encode(const std::string& path, bool renumber, std::string* reason) {
    ByteWriter out;
    if (!Encode(out, renumber, reason))
        return false;
    try {
        WriteWholeFileAtomic(path, out.Buffer());
    } catch (const FileError& e) {
        SetReason(reason, e.Path() + ": " + e.Description());
        return false;
    }
    return true;
}

}  // namespace vx
