/*
 * Files boxes in a uniform grid to test segments against them, and fills the corner-to-corner
 * sight tables on demand. CMapObstacleGrid stores each cell's boxes in one array (items_), and the
 * offsets in start_ mark where each cell's run begins. Visible walks the columns a segment crosses
 * and tests each box once per call. CMapCornerSight builds its grid over its own boxes_, which is
 * why boxes_ is declared before grid_. It also records which boxes hold each corner, and Decide
 * answers a corner pair from two byte tables, filling an entry the first time it is asked.
 */
#include "report/map_sight.h"

#include <cstdlib>

namespace {

bool InsideOpen(const MapBox& r, MapPoint p) { return p.x > r.x0 && p.x < r.x1 && p.y > r.y0 && p.y < r.y1; }

int CellIndex(double at, int count)
{
  // Values beyond the grid clamp to the edge cells. With count 3, -2.3 gives 0 and 5.7 gives 2.
  if (!(at > 0)) return 0;  // also NaN
  if (at >= count - 1) return count - 1;
  return static_cast<int>(at);
}

}  // namespace

CMapObstacleGrid::CMapObstacleGrid(const std::vector<MapBox>& boxes) : boxes_(boxes), seen_(boxes.size(), 0)
{
  if (boxes.empty()) return;
  double x0 = boxes[0].x0, y0 = boxes[0].y0, x1 = boxes[0].x1, y1 = boxes[0].y1;
  for (const MapBox& r : boxes) {
    x0 = std::min(x0, r.x0);
    y0 = std::min(y0, r.y0);
    x1 = std::max(x1, r.x1);
    y1 = std::max(y1, r.y1);
  }
  // About one box per cell: 10 boxes give a 4 by 4 grid.
  const int side = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(boxes.size())))));
  columns_ = rows_ = side;
  originX_ = x0;
  originY_ = y0;
  // A flat extent gets a cell size of 1, so Column and Row never divide by zero.
  width_ = x1 > x0 ? (x1 - x0) / side : 1;
  height_ = y1 > y0 ? (y1 - y0) / side : 1;
  // Each box is counted in cell+1, so the prefix sum below turns counts into starts: cell c's
  // boxes lie at items_[start_[c]] up to items_[start_[c+1]].
  std::vector<int> counts(static_cast<size_t>(columns_ * rows_) + 1, 0);
  auto each = [&](const MapBox& r, auto&& visit) {
    const double padX = width_ / 64, padY = height_ / 64;
    const int c0 = Column(r.x0 - padX), c1 = Column(r.x1 + padX);
    const int r0 = Row(r.y0 - padY), r1 = Row(r.y1 + padY);
    for (int c = c0; c <= c1; ++c)
      for (int w = r0; w <= r1; ++w) visit(c * rows_ + w);
  };
  for (const MapBox& r : boxes) each(r, [&](int cell) { ++counts[static_cast<size_t>(cell) + 1]; });
  for (size_t i = 1; i < counts.size(); ++i) counts[i] += counts[i - 1];
  start_ = counts;
  items_.resize(static_cast<size_t>(counts.back()));
  // The second pass uses counts[cell] as a write cursor, moving it past each box it writes. start_
  // was copied first, so it keeps the starts.
  for (size_t i = 0; i < boxes.size(); ++i)
    each(boxes[i],
         [&](int cell) { items_[static_cast<size_t>(counts[static_cast<size_t>(cell)]++)] = static_cast<int>(i); });
}

int CMapObstacleGrid::Column(double x) const { return CellIndex(std::floor((x - originX_) / width_), columns_); }

int CMapObstacleGrid::Row(double y) const { return CellIndex(std::floor((y - originY_) / height_), rows_); }

std::vector<int> CMapObstacleGrid::Inside(MapPoint p) const
{
  std::vector<int> out;
  if (boxes_.empty()) return out;
  const int cell = Column(p.x) * rows_ + Row(p.y);
  for (int k = start_[static_cast<size_t>(cell)]; k < start_[static_cast<size_t>(cell) + 1]; ++k)
    if (InsideOpen(boxes_[static_cast<size_t>(items_[static_cast<size_t>(k)])], p))
      out.push_back(items_[static_cast<size_t>(k)]);
  return out;
}

bool CMapObstacleGrid::Visible(MapPoint a, MapPoint b, int& last, int skip, const std::vector<char>* among)
{
  if (boxes_.empty()) return true;
  auto counts = [&](size_t i) { return static_cast<int>(i) != skip && (among == nullptr || (*among)[i]); };
  // A line from the same corner is often blocked by the box that blocked the previous one, so that
  // box is tested before any walk.
  if (last >= 0 && counts(static_cast<size_t>(last)) && MapBox_Enters(a, b, boxes_[static_cast<size_t>(last)]))
    return false;
  // A box filed in several cells is tested once per call. seen_ is cleared only when the stamp
  // wraps to 0.
  if (++stamp_ == 0) {
    std::fill(seen_.begin(), seen_.end(), 0);
    stamp_ = 1;
  }
  const double xMin = std::min(a.x, b.x), xMax = std::max(a.x, b.x);
  const double yMin = std::min(a.y, b.y), yMax = std::max(a.y, b.y);
  const int c0 = Column(xMin), c1 = Column(xMax);
  const double slope = xMax > xMin ? (b.y - a.y) / (b.x - a.x) : 0;
  // From a's end: what blocks the line is most often near where it starts.
  const int step = a.x <= b.x ? 1 : -1;
  for (int c = step > 0 ? c0 : c1;; c += step) {
    double low = yMin, high = yMax;
    if (xMax > xMin) {
      // The line's height over this column (a little widened), within the segment.
      // The first and last columns also hold what lies beyond the grid.
      const double left = c == 0 ? xMin : std::max(xMin, originX_ + (c - 0.05) * width_);
      const double right = c == columns_ - 1 ? xMax : std::min(xMax, originX_ + (c + 1.05) * width_);
      const double yl = a.y + (left - a.x) * slope, yr = a.y + (right - a.x) * slope;
      low = std::max(yMin, std::min(yl, yr));
      high = std::min(yMax, std::max(yl, yr));
      if (low > high) low = yMin, high = yMax;
    }
    // One extra row on each side covers rounding in the line's height.
    const int r0 = std::max(0, Row(low) - 1), r1 = std::min(rows_ - 1, Row(high) + 1);
    const bool up = a.y <= b.y;
    for (int k0 = 0; k0 <= r1 - r0; ++k0) {
      const int w = up ? r0 + k0 : r1 - k0;
      const size_t cell = static_cast<size_t>(c * rows_ + w);
      for (int k = start_[cell]; k < start_[cell + 1]; ++k) {
        const size_t i = static_cast<size_t>(items_[static_cast<size_t>(k)]);
        if (seen_[i] == stamp_ || !counts(i)) continue;
        seen_[i] = stamp_;
        if (MapBox_Enters(a, b, boxes_[i])) {
          last = static_cast<int>(i);
          return false;
        }
      }
    }
    if (c == (step > 0 ? c1 : c0)) break;
  }
  return true;
}

CMapCornerSight::CMapCornerSight(std::vector<MapBox> boxes) : boxes_(std::move(boxes)), grid_(boxes_)
{
  for (const MapBox& r : boxes_)
    for (int k = 0; k < 4; ++k) {
      corners_.push_back(MapBox_Corner(r, k));
      inside_.push_back(grid_.Inside(corners_.back()));
    }
  // With more boxes there are no tables. Sees then answers kUndecided, and callers test the grid.
  if (boxes_.size() > kMostBoxes) return;
  // calloc: tables this size come as fresh zero pages, taken from the system only where written.
  const size_t pairs = corners_.size() * corners_.size();
  // A zero byte means the entry is not known yet.
  first_.reset(static_cast<uint8_t*>(std::calloc(pairs, 1)));
  second_.reset(static_cast<uint8_t*>(std::calloc(pairs, 1)));
  // Without both tables, Sees falls back to the grid.
  if (first_ == nullptr || second_ == nullptr) first_.reset();
  last_.assign(corners_.size(), -1);
}

void CMapCornerSight::Free::operator()(uint8_t* p) const { std::free(p); }

CMapCornerSight::Answer CMapCornerSight::Decide(size_t from, size_t to, const std::vector<char>& among)
{
  // Entries are kept per direction, because MapBox_Enters may differ for a-b and b-a.
  const size_t at = from * corners_.size() + to;
  uint8_t& first = first_.get()[at];
  const MapPoint a = corners_[from], b = corners_[to];
  if (first == 0) {
    int& last = last_[from];
    if (grid_.Visible(a, b, last)) {
      first = kClearEntry;
      return Answer::kClear;
    }
    // The entry is the blocking box + 1, so box 252 is stored as 253. That never reaches
    // kClearEntry, since there are at most 253 boxes.
    first = static_cast<uint8_t>(last + 1);
  }
  if (among[first - 1u]) return Answer::kBlocked;
  uint8_t& second = second_.get()[at];
  if (second == 0) {
    int other = -1;
    // The search skips the first box. It stores 1 when no other box blocks, else the other box + 2
    // (box 5 becomes 7).
    const bool only = grid_.Visible(a, b, other, first - 1);
    second = static_cast<uint8_t>(only ? 1 : other + 2);
  }
  if (second == 1) return Answer::kClear;
  // When both known boxes lie outside the search, a third box might still block, so the caller
  // must test the line itself.
  return among[second - 2u] ? Answer::kBlocked : Answer::kUndecided;
}
