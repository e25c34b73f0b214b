/*
 * Chooses palette entries for colours with alpha. ChoosePalette returns the colours unchanged when
 * they fit. Otherwise GroupColours reduces them to at most kMostPoints weighted points, MedianCut
 * splits the points into boxes whose means seed the entries, and k-means rounds reassign each
 * point through NearestEntry and move each entry to its points' mean. MedianCut and NearestEntry
 * hold references to the caller's vectors, so those vectors must outlive them.
 */
#include "graphics/rgba_quantizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <queue>

#include "graphics/bitmap.h"

namespace vx {

namespace {

// The loop below runs rounds 0 to kRefinements. Each round assigns every point, and all but the
// last then move the entries, so there are at most 8 moves and 9 assignments.
constexpr int kRefinements = 8;
// Above this many colours (photographs, noise) the search runs over groups of close colours, of
// at most kGroupBits bits a premultiplied component.
constexpr size_t kMostPoints = size_t(1) << 16;
// With 5 bits for each of the 4 components, the cell index has 20 bits and the cell table has 2^20
// slots.
constexpr int kGroupBits = 5;

using Vec = std::array<double, 4>;  // premultiplied red, green, blue, alpha (0..255)

// For example, 0x80FF0000 becomes {128, 0, 0, 128}: red is 255 x 128 / 255.
Vec Premultiplied(uint32_t argb) {
    const double a = double(argb >> 24);
    return {double((argb >> 16) & 0xFF) * a / 255, double((argb >> 8) & 0xFF) * a / 255,
            double(argb & 0xFF) * a / 255, a};
}

// Undoes the premultiplication with rounding, so {128, 0, 0, 128} gives back red 255 at alpha 128.
// At alpha 0 every component is 0, since no colour can be recovered.
uint32_t Straight(const Vec& v) {
    const long a = std::clamp(std::lround(v[3]), 0L, 255L);
    auto component = [&](double c) {
        return a == 0 ? uint8_t(0)
                      : uint8_t(std::clamp(std::lround(c * 255 / double(a)), 0L, 255L));
    };
    return MakeArgb(uint8_t(a), component(v[0]), component(v[1]), component(v[2]));
}

// Squared distance without a root: only comparisons are made with it, and the squared form is what
// the error sums and the projection bound use.
double Distance(const Vec& a, const Vec& b) {
    double d = 0;
    for (int k = 0; k < 4; ++k) d += (a[size_t(k)] - b[size_t(k)]) * (a[size_t(k)] - b[size_t(k)]);
    return d;
}

// A box of colours: a range of the order array, with its weighted error and best split.
struct Box {
    // A half-open range [begin, end) of order_. Split sorts only inside one box's range, so every
    // other box's range keeps its points.
    size_t begin = 0, end = 0;
    double error = 0;
    size_t order = 0;  // creation order, which breaks ties between equal errors
};

class MedianCut {
public:
    // order_ starts as the identity permutation 0..n-1 of the points.
    MedianCut(const std::vector<Vec>& points, const std::vector<double>& weights)
        : points_(points), weights_(weights), order_(points.size()) {
        std::iota(order_.begin(), order_.end(), size_t(0));
    }

    // At most wanted boxes; the mean of each.
    std::vector<Vec> Run(size_t wanted) {
        // The priority queue puts the "greatest" box on top: the one of largest error, and among
        // equal errors the earlier-created one.
        auto worse = [](const Box& a, const Box& b) {
            return a.error < b.error || (a.error == b.error && a.order > b.order);
        };
        std::priority_queue<Box, std::vector<Box>, decltype(worse)> queue(worse);
        std::vector<Box> done;
        queue.push(Measure(0, order_.size()));
        // Each split turns one box into two, so the count of boxes grows by one. The loop also
        // ends early with fewer than wanted when every box has been set aside.
        while (!queue.empty() && queue.size() + done.size() < wanted) {
            Box box = queue.top();
            queue.pop();
            // A box of zero error or of one point gains nothing from a split. It is set aside so
            // that it is not taken from the top again.
            if (box.error <= 0 || box.end - box.begin < 2) {
                done.push_back(box);
                continue;
            }
            const size_t cut = Split(box);
            queue.push(Measure(box.begin, cut));
            queue.push(Measure(cut, box.end));
        }
        for (; !queue.empty(); queue.pop()) done.push_back(queue.top());
        // Sorting by creation order makes the order of the means independent of the heap's layout.
        std::sort(done.begin(), done.end(),
                  [](const Box& a, const Box& b) { return a.order < b.order; });
        std::vector<Vec> means;
        for (const Box& b : done) means.push_back(Mean(b.begin, b.end));
        return means;
    }

private:
    Vec Mean(size_t begin, size_t end) const {
        Vec sum{};
        double w = 0;
        for (size_t i = begin; i < end; ++i) {
            const Vec& p = points_[order_[i]];
            const double weight = weights_[order_[i]];
            for (int k = 0; k < 4; ++k) sum[size_t(k)] += p[size_t(k)] * weight;
            w += weight;
        }
        for (double& v : sum) v /= w;
        return sum;
    }

    Box Measure(size_t begin, size_t end) {
        // Every box gets the next creation number. Its error is the weighted sum of squared
        // distances to its mean.
        Box box{begin, end, 0, next_++};
        const Vec mean = Mean(begin, end);
        for (size_t i = begin; i < end; ++i)
            box.error += weights_[order_[i]] * Distance(points_[order_[i]], mean);
        return box;
    }

    // Sorts the box along its axis of largest variance and returns where the two halves'
    // summed squared error is least.
    size_t Split(const Box& box) {
        const Vec mean = Mean(box.begin, box.end);
        Vec spread{};
        for (size_t i = box.begin; i < box.end; ++i)
            for (int k = 0; k < 4; ++k) {
                const double d = points_[order_[i]][size_t(k)] - mean[size_t(k)];
                spread[size_t(k)] += weights_[order_[i]] * d * d;
            }
        // max_element returns the first maximum, so ties go to the lowest axis: red, then green,
        // blue, alpha.
        const size_t axis = size_t(std::max_element(spread.begin(), spread.end()) - spread.begin());
        std::sort(order_.begin() + long(box.begin), order_.begin() + long(box.end),
                  [&](size_t a, size_t b) {
                      const double pa = points_[a][axis], pb = points_[b][axis];
                      // The index breaks ties so that the sort gives the same order every time.
                      return pa < pb || (pa == pb && a < b);
                  });
        // Squared error of a set = sum w|p|^2 - |sum w p|^2 / sum w, from running sums.
        Vec totalSum{};
        double totalW = 0, totalSq = 0;
        for (size_t i = box.begin; i < box.end; ++i)
            Accumulate(order_[i], totalSum, totalW, totalSq);
        Vec leftSum{};
        double leftW = 0, leftSq = 0, best = -1;
        // A fallback; both halves are non-empty whatever cut is chosen.
        size_t cut = box.begin + 1;
        // Cuts run only up to end - 1, so the right half always keeps at least one point.
        for (size_t i = box.begin; i + 1 < box.end; ++i) {
            Accumulate(order_[i], leftSum, leftW, leftSq);
            if (points_[order_[i]][axis] == points_[order_[i + 1]][axis])
                continue;  // equal values stay on one side
            Vec rightSum;
            for (int k = 0; k < 4; ++k)
                rightSum[size_t(k)] = totalSum[size_t(k)] - leftSum[size_t(k)];
            // For example, with axis values 0, 0, 10 and weights 1, the cut after the first 0 is
            // skipped, and the cut after the second gives errors 0 + 0, so the cut is begin + 2.
            const double error =
                Error(leftSum, leftW, leftSq) + Error(rightSum, totalW - leftW, totalSq - leftSq);
            // A strict comparison keeps the earliest of equally good cuts.
            if (best < 0 || error < best) {
                best = error;
                cut = i + 1;
            }
        }
        return cut;
    }

    void Accumulate(size_t index, Vec& sum, double& w, double& sq) const {
        const Vec& p = points_[index];
        const double weight = weights_[index];
        for (int k = 0; k < 4; ++k) sum[size_t(k)] += p[size_t(k)] * weight;
        w += weight;
        sq += weight * (p[0] * p[0] + p[1] * p[1] + p[2] * p[2] + p[3] * p[3]);
    }

    static double Error(const Vec& sum, double w, double sq) {
        // An empty side contributes no error.
        if (w <= 0)
            return 0;
        return sq - (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2] + sum[3] * sum[3]) / w;
    }

    const std::vector<Vec>& points_;
    const std::vector<double>& weights_;
    std::vector<size_t> order_;
    size_t next_ = 0;
};

// Nearest-entry search: the entries sorted by their projection on (1, 1, 1, 1) / 2, a bound
// of the distance, searched outward from the point's own projection.
class NearestEntry {
public:
    explicit NearestEntry(const std::vector<Vec>& entries) : entries_(entries) {
        // The pairs sort by projection and then by entry index.
        for (size_t i = 0; i < entries.size(); ++i) sorted_.push_back({Projection(entries[i]), i});
        std::sort(sorted_.begin(), sorted_.end());
    }

    size_t Find(const Vec& p) const {
        const double key = Projection(p);
        // This is the first entry whose projection is at least the point's. The search walks up
        // from here and down from the entry just before it.
        size_t up =
            size_t(std::lower_bound(sorted_.begin(), sorted_.end(), std::pair{key, size_t(0)}) -
                   sorted_.begin());
        size_t down = up;  // candidates below are sorted_[down - 1], ...
        // A starting candidate; if every projection lies below the key, the last entry is used.
        // entries must not be empty; in ChoosePalette Run always yields at least one mean.
        size_t best = sorted_[std::min(up, sorted_.size() - 1)].second;
        double bestD = Distance(p, entries_[best]);
        while (up < sorted_.size() || down > 0) {
            bool searched = false;
            if (up < sorted_.size()) {
                const double gap = sorted_[up].first - key;
                // Once one side's gap exceeds the bound, every entry further out on that side does
                // too, so that side is closed.
                if (gap * gap <= bestD) {
                    Consider(p, sorted_[up].second, best, bestD);
                    ++up;
                    searched = true;
                } else {
                    up = sorted_.size();
                }
            }
            if (down > 0) {
                const double gap = key - sorted_[down - 1].first;
                if (gap * gap <= bestD) {
                    Consider(p, sorted_[down - 1].second, best, bestD);
                    --down;
                    searched = true;
                } else {
                    down = 0;
                }
            }
            // The loop ends when neither side could be searched.
            if (!searched)
                break;
        }
        return best;
    }

private:
    static double Projection(const Vec& v) { return (v[0] + v[1] + v[2] + v[3]) / 2; }

    void Consider(const Vec& p, size_t i, size_t& best, double& bestD) const {
        const double d = Distance(p, entries_[i]);
        // Equal distances go to the lower entry index, which keeps the result deterministic.
        if (d < bestD || (d == bestD && i < best)) {
            bestD = d;
            best = i;
        }
    }

    const std::vector<Vec>& entries_;
    std::vector<std::pair<double, size_t>> sorted_;
};

// The points the palette is searched over, with their pixel counts, and the point of each colour:
// the colours themselves, or, when there are more than kMostPoints, the pixel-weighted means of
// groups of colours that agree in the top bits of their premultiplied components (as many bits,
// up to kGroupBits, as keep the groups within kMostPoints).
std::vector<size_t> GroupColours(const std::vector<SColourCount>& colours, std::vector<Vec>& points,
                                 std::vector<double>& weights) {
    // For each colour, the index of the point it falls into.
    std::vector<size_t> pointOf(colours.size());
    std::vector<Vec> premultiplied;
    for (const SColourCount& c : colours) premultiplied.push_back(Premultiplied(c.Argb));
    if (colours.size() <= kMostPoints) {
        for (size_t i = 0; i < colours.size(); ++i) {
            pointOf[i] = i;
            weights.push_back(double(colours[i].Count));
        }
        points = std::move(premultiplied);
        return pointOf;
    }
    constexpr size_t kNone = ~size_t(0);
    size_t groups = 0;
    // The search starts at 5 bits and drops one bit while there are too many groups. At 4 bits
    // there are only 2^16 cells, which equals kMostPoints, so the loop always stops by then.
    for (int bits = kGroupBits; bits >= 1; --bits) {
        std::vector<size_t> groupOfCell(size_t(1) << (4 * bits), kNone);
        groups = 0;
        for (size_t i = 0; i < colours.size(); ++i) {
            size_t cell = 0;
            for (int k = 0; k < 4; ++k)
                cell = (cell << bits) |
                       (size_t(std::lround(premultiplied[i][size_t(k)])) >> (8 - bits));
            if (groupOfCell[cell] == kNone)
                groupOfCell[cell] = groups++;
            pointOf[i] = groupOfCell[cell];
        }
        if (groups <= kMostPoints)
            break;
    }
    // Each point is the count-weighted mean of its group's premultiplied colours, and its weight
    // is the group's pixel total.
    points.assign(groups, Vec{});
    weights.assign(groups, 0);
    for (size_t i = 0; i < colours.size(); ++i) {
        const double w = double(colours[i].Count);
        for (int k = 0; k < 4; ++k)
            points[pointOf[i]][size_t(k)] += premultiplied[i][size_t(k)] * w;
        weights[pointOf[i]] += w;
    }
    for (size_t g = 0; g < points.size(); ++g)
        for (double& v : points[g]) v /= weights[g];
    return pointOf;
}

}  // namespace

SChosenPalette ChoosePalette(const std::vector<SColourCount>& colours, int maxEntries) {
    SChosenPalette out;
    // Out-of-range requests are clamped, so 0 asks for 1 entry and 300 asks for 256.
    maxEntries = std::clamp(maxEntries, 1, 256);
    if (colours.size() <= size_t(maxEntries)) {
        for (size_t i = 0; i < colours.size(); ++i) {
            out.Entries.push_back(colours[i].Argb);
            // There are at most 256 colours here, so i fits in a byte.
            out.EntryOf.push_back(uint8_t(i));
        }
        return out;
    }
    std::vector<Vec> points;
    std::vector<double> weights;
    std::vector<size_t> pointOf = GroupColours(colours, points, weights);
    // Seeds the entries with the median-cut means.
    std::vector<Vec> entries = MedianCut(points, weights).Run(size_t(maxEntries));

    std::vector<size_t> entryOf(points.size(), 0);
    for (int round = 0; round <= kRefinements; ++round) {
        const NearestEntry nearest(entries);
        bool moved = false;
        for (size_t i = 0; i < points.size(); ++i) {
            const size_t e = nearest.Find(points[i]);
            // Round 0 always counts as moved, so the entries are refined at least once.
            moved = moved || e != entryOf[i] || round == 0;
            entryOf[i] = e;
        }
        // Stopping here, after an assignment, means every point ends mapped to its nearest final
        // entry.
        if (!moved || round == kRefinements)
            break;
        std::vector<Vec> sums(entries.size(), Vec{});
        std::vector<double> w(entries.size(), 0);
        for (size_t i = 0; i < points.size(); ++i) {
            for (int k = 0; k < 4; ++k)
                sums[entryOf[i]][size_t(k)] += points[i][size_t(k)] * weights[i];
            w[entryOf[i]] += weights[i];
        }
        for (size_t e = 0; e < entries.size(); ++e)
            if (w[e] > 0)
                for (int k = 0; k < 4; ++k) entries[e][size_t(k)] = sums[e][size_t(k)] / w[e];
    }
    for (const Vec& e : entries) out.Entries.push_back(Straight(e));
    // Each colour takes the entry of its group's point. There are at most maxEntries (at most 256)
    // entries, so the index fits in a byte.
    for (size_t p : pointOf) out.EntryOf.push_back(uint8_t(entryOf[p]));
    return out;
}

}  // namespace vx
