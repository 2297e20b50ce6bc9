#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "camera/camera_model.h"

// Room for an index's large lists. The largest views' lists take tens of
// megabytes on their first call; where the system offers it, such room is
// taken in whole large pages, which the kernel fills a few at a time rather
// than one fault per 4 KiB page (on a virtual machine those faults alone
// can cost more than the listing). Smaller lists come from the heap.
void* ViewPointIndex_AllocateRoom(size_t bytes);
void ViewPointIndex_FreeRoom(void* room, size_t bytes);
template <class T>
struct ViewIndexRoom {
  using value_type = T;
  ViewIndexRoom() = default;
  template <class U>
  ViewIndexRoom(const ViewIndexRoom<U>&) {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(ViewPointIndex_AllocateRoom(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) { ViewPointIndex_FreeRoom(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const ViewIndexRoom<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const ViewIndexRoom<U>&) const {
    return false;
  }
};
template <class T>
using ViewIndexVector = std::vector<T, ViewIndexRoom<T>>;

// The grid samples a view's builder computes (the source camera pixel of
// every step-th display pixel and the last column and row, and whether the
// builder keeps it), kept with the view from its set-up, and an index of
// the grid cells by the camera pixels they show. A view's maps hold the
// samples at the grid positions and repair the pixels between them
// bilinearly, so the samples tell, without building the maps, which pixel
// has a source, which camera pixel a pixel shows, and where a camera pixel
// is shown.
struct ViewPointIndex {
  int32_t width = 0, height = 0;  // display size
  int32_t step = 8;               // grid step of the builder
  int32_t cols = 0, rows = 0;     // grid positions along x and y
  std::vector<float> sx, sy;      // source of each grid position, row by row
  std::vector<uint8_t> kept;      // 1 where the builder keeps the source
  // Buckets of bucketSize x bucketSize camera pixels, each listing the
  // cells (by their first sample, row * cols + column, ascending) that may
  // take a camera point in it: their four kept samples' box, widened by
  // half a pixel, meets it, and so does the cell itself with its edges
  // pushed out by Place's margin. A cell whose box spans more than 16
  // camera pixels per display pixel smears the picture: it is listed only
  // by the box of its display pixel squares that span at most 16 camera
  // pixels (see `partly`), and nowhere when it has none.
  int32_t camWidth = 0, camHeight = 0;
  float bucketSize = 1.0f;
  int32_t bucketsX = 0, bucketsY = 0;
  ViewIndexVector<uint32_t> bucketFirst;  // bucketsX x bucketsY + 1 offsets into cells
  ViewIndexVector<uint32_t> cells;
  // Where cells crowd (towards a view's horizon a bucket may meet thousands
  // of small cells) a bucket's list starts with the entry kCrowdedBucket | k
  // (k its place in `crowded`, the crowded buckets in order) before its
  // cells. Its first lookup splits it into n x n finer buckets (first: n x n
  // + 1 offsets into cells, lists ascending as above), kept in finer[k] for
  // every later one; n is 0 where the finer buckets would list too many
  // cells, and the whole list serves. Only the buckets looked up are split:
  // the first call after a set-up pays for its own alone.
  static constexpr uint32_t kCrowdedBucket = 0x80000000u;
  struct Finer {
    int32_t n = 0;
    std::vector<uint32_t> first;
    std::vector<uint32_t> cells;
  };
  std::vector<uint32_t> crowded;
  // Set once per crowded bucket, under finerLock; read without it once set.
  mutable std::unique_ptr<std::atomic<const Finer*>[]> finer;
  mutable std::vector<std::unique_ptr<Finer>> finerKept;
  mutable std::mutex finerLock;
  // Per listed cell (by its first sample, four to a sample): the bounds it
  // is listed by, in eighths of a camera pixel from -1 and rounded outwards
  // (lo x, hi x, lo y, hi y), so that Place passes most cells over without
  // reading their samples. Empty for the largest views.
  ViewIndexVector<uint16_t> reach;
  // Fully kept cells that smear as a whole but hold display pixels that
  // show their part clearly (where one sample runs off towards the sky, the
  // pixels by the other corners span a few camera pixels), ascending by
  // their first sample: squareClear[first + y * w + x] is 1 where the
  // square between display pixels (c0 + x, r0 + y) and (c0 + x + 1,
  // r0 + y + 1) spans at most 16 camera pixels along each axis (w the
  // cell's width in pixels), and the cell is listed by the box of its clear
  // squares (lo x, hi x, lo y, hi y).
  struct PartlyClear {
    uint32_t cell;
    uint32_t first;
    float box[4];
  };
  std::vector<PartlyClear> partly;
  std::vector<uint8_t> squareClear;
  // The camera's projection of a world point (the lens model's own).
  ProjectPointFn project = nullptr;
  ProjectionContext context{};
  int32_t model = 0, lensSlot = 0;
  // Per cell (row * (cols - 1) + column): 1 when its four samples are kept
  // and it shows its part of the picture clearly (no smear, as above; a
  // cell in `partly` is 0).
  ViewIndexVector<uint8_t> clear;
  // Early refusal by a point's camera-frame direction (ViewPointIndex_Cull),
  // for the radial lenses whose image radius grows with the angle off the
  // axis alone: per sector of azimuth (and for the whole picture, for the
  // directions too close to the axis to have a sure azimuth), the angles off
  // the axis below and above which no camera pixel the index accepts lies
  // (a pixel and more beyond it). Each angle a is held as cos(a) |cos(a)|,
  // which falls as the angle grows over a half turn: a direction at angle b
  // (z along the axis, length n) lies below a when z |z| > n^2 cos(a) |cos(a)|.
  struct CullBounds {
    double below = 2.0;   // 2: no angle lies below; -2: every angle does
    double above = -2.0;  // -2: no angle lies above; 2: every angle does
  };
  bool cull = false;
  CullBounds cullAxis;                 // the whole picture
  std::vector<CullBounds> cullSector;  // per sector of azimuth
  // The lens takes every direction off the axis by less than its field
  // limit less a margin and refuses every one off by more than the limit
  // plus the margin: those two angles, held as above.
  double cullFieldIn = -2.0, cullFieldOut = -2.0;
};

// Source of one grid sample: returns whether the builder keeps it.
using ViewGridSourceFn = bool (*)(const void* block, int32_t c, int32_t r, float* sx, float* sy);

// A view's grid samples alone (as ViewPointIndex holds them): taken where
// a view's maps are built, so that its index needs no sampling of its own.
struct ViewGridSamples {
  int32_t width = 0, height = 0, step = 0;
  std::vector<float> sx, sy;
  std::vector<uint8_t> kept;
};
// Samples a W x H view at the given step with source(block, c, r); false
// (and nothing kept) when memory runs out or the view has no size.
bool ViewGridSamples_Take(ViewGridSamples* samples, int32_t width, int32_t height, int32_t step, const void* block,
                          ViewGridSourceFn source);

// A view's index, built on first use: the set-up stores the view's values
// (the key) in a fresh slot, unless the block's slot was made for the same
// values, camera and calibration (then it keeps the slot and its index),
// and the first mapping call whose block still holds those values builds
// the index, once, whichever thread comes first. A set-up costs no
// sampling, and a view that maps no point holds no index (a LUT build
// leaves its grid samples in the slot for it, and so does the panorama's
// set-up, which builds its maps).
struct ViewPointIndexSlot {
  std::vector<unsigned char> key;
  int32_t camWidth = 0, camHeight = 0;
  // What else the samples depend on: the camera record the set-up copied
  // and the calibration the view objects were loaded from (a count that a
  // new calibration advances). A set-up that finds these and the key as
  // they were keeps the slot and the index built in it.
  std::vector<unsigned char> camera;
  uint64_t calibration = 0;
  std::once_flag once;
  // The generation of the user lens table the index was built over (a cut
  // view of types 1 to 3 reading it; else 0): another table in force makes
  // it stale.
  uint64_t builtTableGeneration = 0;
  // Set once the index is final: every call after the first reads it alone
  // (std::call_once costs a call into the thread library each time).
  std::atomic<bool> built{false};
  std::shared_ptr<ViewPointIndex> index;
  // The grid samples a maps build (a LUT's, or the panorama's set-up) took
  // for these values before the index was built: the build takes them
  // instead of sampling the view again.
  // The build holds the lock while it runs, so that samples are left only
  // for an index still to be built.
  std::mutex samplesLock;
  std::unique_ptr<ViewGridSamples> samples;
};

// Samples a W x H view at the given step with source(block, c, r) and
// indexes its cells over a camW x camH camera picture. Null when memory
// runs out or the view has no size.
std::shared_ptr<ViewPointIndex> ViewPointIndex_Build(int32_t width, int32_t height, int32_t step,
                                                           int32_t camWidth, int32_t camHeight,
                                                           const void* block, ViewGridSourceFn source);
// The same from samples already taken (moved into the index): null when
// they do not fit their size or memory runs out.
std::shared_ptr<ViewPointIndex> ViewPointIndex_FromSamples(ViewGridSamples&& samples, int32_t camWidth,
                                                           int32_t camHeight);

// Whether display pixel (ix, iy) has a source in the view's maps: every grid
// sample it is repaired from (one, two or four) is kept.
bool ViewPointIndex_Shown(const ViewPointIndex& index, int32_t ix, int32_t iy);

// Whether the maps show camera pixel (u, v) at display point (X, Y) inside
// the view: the pixel has a source, and the maps' source there stands from
// (u, v) by at most `tolerance` display pixels (by the local scale of the
// maps). On the edge of what the view covers (the grid cell of (X, Y) not
// fully kept) the map of a fully kept cell the nearest pixel lies on is
// measured; a pixel on no fully kept cell is not taken.
bool ViewPointIndex_Holds(const ViewPointIndex& index, float X, float Y, float u, float v, float tolerance);

// Display point at which the maps show camera pixel (u, v): the inverse of
// the bilinear map of a fully kept grid cell whose samples enclose it, in a
// clear cell or on a clear pixel square of a partly clear one. Of
// several such cells: the one nearest (nearX, nearY) when `near` is set, else
// the first by row and column. False when no cell shows it.
// memo (optional): kept by a caller placing many nearby points (a line
// walk) from call to call; a cell a point lay clearly outside of is passed
// over for the next points close enough to it to lie outside as well.
struct ViewPointPlaceMemo {
  static constexpr uint32_t kSlots = 64;
  struct Slot {
    uint32_t cell = 0xffffffffu;
    float u = 0.0f, v = 0.0f;
    double clearance = 0.0;  // camera pixels the point lay beyond the margin
  };
  Slot slot[kSlots];
};
bool ViewPointIndex_Place(const ViewPointIndex& index, float u, float v, bool near, float nearX, float nearY,
                          float* X, float* Y, ViewPointPlaceMemo* memo = nullptr);

// Inverse of one grid cell's bilinear map: (u, v) in the unit square with
// bilerp(p, u, v) = (sx, sy). p holds the corners (c0 r0, c1 r0, c0 r1,
// c1 r1) as x, y pairs.
bool ViewPointIndex_InvertCell(const double (&p)[4][2], double sx, double sy, double* u, double* v);

// The most display pixels a caller of ViewPointIndex_Holds allows.
constexpr float kViewPointMaxTolerance = 4.0f;

// Prepares the early refusal of a built index whose projection is set.
// Leaves it off for a lens without a radius that grows with the angle off
// the axis alone (the lens-table model 3 and models 5 and 6).
void ViewPointIndex_PrepareCull(ViewPointIndex* index);
// The built index (null stays null), its early refusal prepared when `cull`.
std::shared_ptr<ViewPointIndex> ViewPointIndex_WithCull(std::shared_ptr<ViewPointIndex> index, bool cull);

// What a world point's direction from the camera tells without the lens
// projection: kViewPointCullUnknown (project it), kViewPointCullRefused (the
// lens refuses it), kViewPointCullUnshown (the lens takes it and the index
// accepts its pixel nowhere, by Holds with at most kViewPointMaxTolerance
// display pixels or by Place), kViewPointCullUnshownOrRefused (one of the two).
enum ViewPointCull {
  kViewPointCullUnknown = 0,
  kViewPointCullRefused = 1,
  kViewPointCullUnshown = 2,
  kViewPointCullUnshownOrRefused = 3
};
ViewPointCull ViewPointIndex_Cull(const ViewPointIndex& index, float x, float y, float z);
