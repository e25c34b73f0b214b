/*
 * Parses a PSD document held in memory. The Parser reads the header, the colour-mode data, the
 * image resources and the layer and mask section in file order, and takes whatever follows as the
 * merged image. Each section is read through a sub-reader that covers just its stated length.
 * Channel data and tagged layer blocks are not copied: their offsets and sizes within file_ are
 * stored, so the document must keep the file bytes. Every failure throws ParseError, which
 * CPsdDocument::Parse turns into false and a reason; LoadPsd adds reading the file and showing a
 * message.
 */
#include "psd/psd_document.h"

#include "foundation/bytes.h"
#include "foundation/file.h"
#include "foundation/messages.h"

namespace vx {
namespace {

// Reads a block that begins with its 32-bit length: the returned reader covers exactly the
// block, and in continues behind it.
ByteReader LengthBlock(ByteReader& in) {
    // The length comes first; Sub yields a reader of exactly that many bytes and moves in past
    // them, so the caller's next read starts behind the block.
    uint32_t length = in.U32();
    return in.Sub(length);
}

SPsdRect ReadRect(ByteReader& in) {
    SPsdRect r;
    r.Top = int32_t(in.U32());
    r.Left = int32_t(in.U32());
    r.Bottom = int32_t(in.U32());
    r.Right = int32_t(in.U32());
    return r;
}

// UTF-16 code units (big-endian) to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(ByteReader& in, uint32_t units) {
    std::string out;
    // Encodes one code point in one to four UTF-8 bytes, chosen by its range; for example U+00E9
    // gives 0xC3 0xA9.
    auto put = [&](uint32_t c) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    };
    for (uint32_t i = 0; i < units; ++i) {
        uint32_t c = in.U16();
        // A high surrogate consumes the next unit only while the count has one left, so a pair
        // never reads past units; for example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // U+1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            uint32_t low = in.U16();
            ++i;
            if (low >= 0xDC00 && low < 0xE000)
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            else
                c = 0xFFFD;
        } else if (c >= 0xD800 && c < 0xE000) {
            // A lone low surrogate, or a high surrogate in the last unit, has no partner.
            c = 0xFFFD;
        }
        if (c != 0)  // writers end the text with a NUL now and then
            put(c);
    }
    return out;
}

bool IsBlockSignature(const std::string& s) {
    return s == "8BIM" || s == "8B64";
}

class Parser {
public:
    Parser(CPsdDocument& doc, const std::vector<uint8_t>& file) : doc_(doc), file_(file) {}

    // The order follows the file's layout. Each LengthBlock moves in past its section, so skipping
    // a step would misread everything after it.
    void Run() {
        ByteReader in(file_.data(), file_.size());
        ReadHeader(in);
        ByteReader colour = LengthBlock(in);
        doc_.ColorModeData = colour.Vector(colour.Size());
        // The table is checked here, before anything relies on its size.
        if (doc_.ColorMode == psdIndexed && doc_.ColorModeData.size() < 768)
            Fail("an indexed document needs a 768-byte colour table");
        ByteReader resources = LengthBlock(in);
        ReadResources(resources);
        ByteReader layersAndMasks = LengthBlock(in);
        ReadLayersAndMasks(layersAndMasks);
        // The merged image is not decoded here; only where it lies is kept.
        doc_.MergedImageOffset = in.Position();
        doc_.MergedImageSize = in.Remaining();
    }

private:
    [[noreturn]] static void Fail(const std::string& why) { throw ParseError(why); }

    // Valid because every reader here is a view into file_, so the difference is the absolute file
    // offset.
    size_t OffsetOf(const ByteReader& r) const { return size_t(r.Here() - file_.data()); }

    // Six bytes between the version and the channel count are skipped unread; height is read
    // before width.
    void ReadHeader(ByteReader& in) {
        if (in.Text(4) != "8BPS")
            Fail("no 8BPS signature");
        doc_.Version = in.U16();
        if (doc_.Version != 1)
            Fail("version " + std::to_string(doc_.Version) + " (only 1 is read)");
        in.Skip(6);
        doc_.Channels = in.U16();
        doc_.Height = in.U32();
        doc_.Width = in.U32();
        doc_.Depth = in.U16();
        doc_.ColorMode = in.U16();
        if (doc_.Channels < 1 || doc_.Channels > 56)
            Fail("channel count " + std::to_string(doc_.Channels));
        if (doc_.Width < 1 || doc_.Height < 1 || doc_.Width > CPsdDocument::kMaxSide ||
            doc_.Height > CPsdDocument::kMaxSide)
            Fail("document size " + std::to_string(doc_.Width) + "x" + std::to_string(doc_.Height));
        if (doc_.Depth != 1 && doc_.Depth != 8 && doc_.Depth != 16 && doc_.Depth != 32)
            Fail("depth " + std::to_string(doc_.Depth));
        switch (doc_.ColorMode) {
            case psdBitmap:
            case psdGrayscale:
            case psdIndexed:
            case psdRgb:
            case psdCmyk:
            case psdMultichannel:
            case psdDuotone:
            case psdLab:
                break;
            default:
                Fail("colour mode " + std::to_string(doc_.ColorMode));
        }
        // Both directions are refused: an RGB document of depth 1 fails, and so does a bitmap
        // document of depth 8.
        if ((doc_.ColorMode == psdBitmap) != (doc_.Depth == 1))
            Fail("depth 1 goes with the bitmap colour mode only");
    }

    // Each resource carries one of a fixed set of signatures, an id, a Pascal name padded so that
    // the length byte and the name together are even, and data padded to an even size.
    void ReadResources(ByteReader& in) {
        while (in.Remaining() > 0) {
            CImageResource r;
            r.Signature = in.Text(4);
            if (r.Signature != "8BIM" && r.Signature != "MeSa" && r.Signature != "PHUT" &&
                r.Signature != "AgHg" && r.Signature != "DCSR")
                Fail("image resource without a signature");
            r.Id = in.U16();
            uint8_t nameLength = in.U8();
            r.Name = in.Text(nameLength);
            // nameLength 0 takes one byte, so one pad byte follows; nameLength 3 takes four, so
            // none.
            if ((nameLength + 1) % 2)
                in.Skip(1);
            uint32_t size = in.U32();
            r.Data = in.Vector(size);
            // The pad byte is skipped only while bytes remain, so a final resource without padding
            // still ends the loop cleanly.
            if (size % 2 && in.Remaining() > 0)
                in.Skip(1);
            doc_.ImageResources.Resources.push_back(std::move(r));
        }
    }

    // An empty section means no layers. A section too short for the global mask length ends after
    // the layer info.
    void ReadLayersAndMasks(ByteReader& in) {
        if (in.Remaining() == 0)
            return;
        ByteReader layerInfo = LengthBlock(in);
        if (layerInfo.Size() > 0)
            ReadLayerInfo(layerInfo);
        if (in.Remaining() < 4)
            return;
        LengthBlock(in);  // the global layer mask
        // Blocks of the whole document; 16 and 32-bit documents hold their layers here.
        while (in.Remaining() >= 12) {
            // Some writers pad a block to a multiple of 4 bytes without counting the padding.
            for (int pad = 0; pad < 3 && in.Remaining() > 12 && in.Here()[0] == 0; ++pad)
                in.Skip(1);
            // A signature that is not a block signature ends the scan of document-wide blocks.
            std::string signature = in.Text(4);
            if (!IsBlockSignature(signature))
                break;
            std::string key = in.Text(4);
            ByteReader data = LengthBlock(in);
            // Layer info found here is used only when the regular layer info left no layers.
            if ((key == "Lr16" || key == "Lr32" || key == "Layr") &&
                doc_.LayerSet.Layers.empty() && data.Size() > 0)
                ReadLayerInfo(data);
        }
    }

    void ReadLayerInfo(ByteReader& in) {
        // The count is signed: a negative one sets MergedAlpha, and its magnitude is the layer
        // count, so -3 gives three layers.
        int16_t count = int16_t(in.U16());
        doc_.LayerSet.MergedAlpha = count < 0;
        int layerCount = count < 0 ? -int(count) : int(count);
        // A record takes at least 34 bytes: checked before anything is reserved.
        if (size_t(layerCount) * 34 > in.Remaining())
            Fail("more layers than the layer info holds");
        auto& layers = doc_.LayerSet.Layers;
        layers.resize(size_t(layerCount));
        for (auto& layer : layers)
            ReadLayerRecord(in, layer);
        // Channel data follows all records, in the same layer and channel order. Each Length
        // covers the 2-byte compression field plus the data, of which only the position is stored.
        for (auto& layer : layers) {
            for (auto& channel : layer.Channels) {
                if (channel.Length == 0)
                    continue;  // a channel without data and without compression field
                if (channel.Length < 2)
                    Fail("a channel's data is shorter than its compression field");
                ByteReader data = in.Sub(channel.Length);
                channel.Compression = data.U16();
                if (channel.Compression > psdZipPrediction)
                    Fail("channel compression " + std::to_string(channel.Compression));
                channel.Offset = OffsetOf(data);
                channel.Size = data.Remaining();
            }
        }
    }

    // The rectangle, the channel entries, the blend signature, key, opacity, clipping and flags, a
    // filler byte, then the extra data length.
    void ReadLayerRecord(ByteReader& in, CLayerInfo& layer) {
        layer.Rect = ReadRect(in);
        uint16_t channels = in.U16();
        // Each channel entry takes 6 bytes (a 2-byte id and a 4-byte length); the check precedes
        // the resize so a bad count reserves nothing.
        if (size_t(channels) * 6 > in.Remaining())
            Fail("more channels than the record holds");
        layer.Channels.resize(channels);
        for (auto& channel : layer.Channels) {
            channel.Id = int16_t(in.U16());
            channel.Length = in.U32();
        }
        if (in.Text(4) != "8BIM")
            Fail("layer record without its blend signature");
        layer.BlendModeKey = in.Text(4);
        layer.Opacity = in.U8();
        layer.Clipping = in.U8();
        layer.Flags = in.U8();
        in.U8();  // filler
        uint32_t extraLength = in.U32();
        if (extraLength == 0)
            return;
        // A length with the top bit set is refused.
        if (extraLength & 0x80000000u)
            Fail("layer extra data length out of range");
        // The mask, the blending ranges, the name and the tagged blocks are all read from this
        // bounded reader, so they cannot run into the next record.
        ByteReader extra = in.Sub(extraLength);
        ReadMask(extra, layer.Mask);
        ByteReader ranges = LengthBlock(extra);
        while (ranges.Remaining() >= 4)
            layer.BlendingRanges.push_back(ranges.U32());
        uint8_t nameLength = extra.U8();
        layer.PascalName = extra.Text(nameLength);
        // The length byte and the name are padded together to a multiple of 4: nameLength 5 gives
        // padded 8, so 2 bytes are skipped. The skip is clamped to what remains.
        size_t padded = (size_t(nameLength) + 1 + 3) / 4 * 4;
        extra.Skip(std::min(padded - 1 - nameLength, extra.Remaining()));
        while (extra.Remaining() >= 12) {
            SAdditionalInfo info;
            info.Signature = extra.Text(4);
            if (!IsBlockSignature(info.Signature))
                break;  // what follows is no block we can read; the record ends here
            info.Key = extra.Text(4);
            uint32_t length = extra.U32();
            // A block claiming more than remains is cut to what remains rather than failing.
            ByteReader data = extra.Sub(std::min<size_t>(length, extra.Remaining()));
            info.Offset = OffsetOf(data);
            info.Size = data.Size();
            ReadAdditionalInfo(info.Key, data, layer);
            layer.AdditionalInfo.push_back(std::move(info));
        }
    }

    // Only masks of 20 or 36 bytes are decoded; any other length is recorded and its bytes skipped
    // along with the block.
    static void ReadMask(ByteReader& extra, SLayerMask& mask) {
        ByteReader in = LengthBlock(extra);
        mask.Length = uint32_t(in.Size());
        if (mask.Length != 20 && mask.Length != 36)
            return;
        mask.Rect = ReadRect(in);
        mask.DefaultColor = in.U8();
        mask.Flags = in.U8();
        if (mask.Length == 36) {
            mask.RealFlags = in.U8();
            mask.RealBackground = in.U8();
            mask.RealRect = ReadRect(in);
        }
    }

    // data is taken by value, so reading from it leaves the record's reader where it was.
    static void ReadAdditionalInfo(const std::string& key, ByteReader data, CLayerInfo& layer) {
        if ((key == "lsct" || key == "lsdk") && data.Remaining() >= 4) {
            uint32_t type = data.U32();
            // Either key describes the section; 'lsct' wins when both are present.
            if (key == "lsct" || layer.SectionDivider == psdLayer)
                layer.SectionDivider = type <= psdGroupEnd ? type : psdLayer;
        } else if (key == "iOpa" && data.Remaining() >= 1) {
            layer.FillOpacity = data.U8();
        } else if (key == "luni" && data.Remaining() >= 4) {
            uint32_t units = data.U32();
            // A count that claims more units than the data holds is cut down: 10 units over 8
            // bytes become 4.
            if (size_t(units) * 2 > data.Remaining())
                units = uint32_t(data.Remaining() / 2);
            layer.UnicodeName = Utf16ToUtf8(data, units);
            layer.HasUnicodeName = true;
        }
    }

    CPsdDocument& doc_;
    const std::vector<uint8_t>& file_;
};

}  // namespace

// Returns the first channel with the id, or null when the layer has none.
const CChannelData* CLayerInfo::FindChannel(int id) const {
    for (const auto& channel : Channels)
        if (channel.Id == id)
            return &channel;
    return nullptr;
}

// The reset comes first so nothing from an earlier parse survives. file_ is stored before parsing
// because the offsets recorded point into it; reason may be null.
bool CPsdDocument::Parse(std::vector<uint8_t> file, std::string* reason) {
    *this = CPsdDocument();
    file_ = std::move(file);
    try {
        Parser(*this, file_).Run();
        return true;
    } catch (const ParseError& e) {
        if (reason)
            *reason = e.what();
        return false;
    }
}

// Read errors and parse failures both show a message and return null; a parse failure shows the
// same fixed text whatever its reason.
std::unique_ptr<CPsdDocument> LoadPsd(const std::string& path) {
    std::vector<uint8_t> file;
    try {
        file = ReadWholeFile(path);
    } catch (const FileError& e) {
        ShowMessage(e.Path() + ":\n" + e.Description());
        return nullptr;
    }
    auto doc = std::make_unique<CPsdDocument>();
    if (!doc->Parse(std::move(file))) {
        ShowMessage(path + ":\n" + kWrongPsdText);
        return nullptr;
    }
    return doc;
}

}  // namespace vx
