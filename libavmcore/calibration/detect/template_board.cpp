/*
 * Builds a chessboard's inner-corner grid from detected template corners. LinkTemplateCorners
 * gives each corner at most one neighbour per direction, keeps only mutual links and drops links
 * much longer than the corner's shortest. GrowBoard starts at a well-linked unlabelled seed and
 * grows a labelled rectangle by whole edges through GrowBoardEdge, setting each member's grid row
 * and column. CornerGridToArray lays members out row-major. FindChessboardByTemplates loops
 * detection thresholds and link settings, grows boards label by label until one has exactly
 * (squaresX−1)×(squaresY−1) corners, picks among those by selectMode and scales the coordinates
 * back.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calibration/detect/corner_resample.h"
#include "calibration/detect/template_internal.h"
#include "frame/numeric_constants.h"
#include "toolkit/border_filters.h"

namespace {

// kDirTol and kBackTol are angle tolerances in radians for each link level, from tightest (level
// 0) to loosest.
const float kDirTol[4] = {0.18f, 0.28f, 0.28f, 0.38f};
const float kBackTol[4] = {0.28f, 0.28f, 0.5f, 0.38f};
const float kNmsThreshold[5] = {0.14f, 0.20f, 0.28f, 0.36f, 0.09f};
const float kScoreThreshold[5] = {0.15f, 0.23f, 0.23f, 0.23f, 0.07f};
// Direction 0 steps one column right, 1 one row down, 2 left and 3 up.
const int32_t kGridStep[4][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};  // (row, col) per direction

void DropLink(TemplateCorner* c, int32_t k) {
  c->link[k] = nullptr;
  c->backIndex[k] = -1;
  // FLT_MAX keeps a dropped link from ever being a corner's shortest length in the ratio pass.
  c->linkLength[k] = FLT_MAX;
}

// Returns which of q's four links points to p, or -1 if none does.
int32_t BackTo(const TemplateCorner* q, const TemplateCorner* p) {
  for (int32_t b = 0; b < 4; ++b)
    if (q->link[b] == p) return b;
  return -1;
}

}  // namespace

void LinkTemplateCorners(TemplateCorner* c, int32_t n, int32_t allLevels, float maxDistance, float maxRatio) {
  if (n < 1) return;
  static const int32_t kAll[4] = {0, 1, 2, 3}, kSome[2] = {1, 3};
  // With allLevels, levels 0–3 are tried. Otherwise only levels 1 and 3 are.
  const int32_t* levels = allLevels != 0 ? kAll : kSome;
  const int32_t levelCount = allLevels != 0 ? 4 : 2;
  // Distance and direction from corner i to every corner in reach, worked
  // out once for its four directions and all levels.
  std::vector<int32_t> near;
  std::vector<float> nearDist, nearPhi;
  for (int32_t i = 0; i < n; ++i) {
    TemplateCorner& ci = c[i];
    near.clear();
    nearDist.clear();
    nearPhi.clear();
    for (int32_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const float dx = c[j].x - ci.x, dy = c[j].y - ci.y;
      const float d = std::sqrt(dx * dx + dy * dy);
      if (d > maxDistance) continue;
      float phi = std::atan2(dy, dx);
      if (phi < 0.0f) phi += 2.0f * kPi;
      near.push_back(j);
      nearDist.push_back(d);
      nearPhi.push_back(phi);
    }
    for (int32_t k = 0; k < 4; ++k) {
      int32_t cand = -1, candBack = -1;
      float candDist = 0.0f;
      // Levels go from tight to loose, and the first level that yields any candidate ends the
      // search for this direction.
      for (int32_t li = 0; li < levelCount && cand < 0; ++li) {
        const int32_t lv = levels[li];
        float best = FLT_MAX;
        for (size_t q = 0; q < near.size(); ++q) {
          const int32_t j = near[q];
          const float d = nearDist[q];
          // Since best only falls, the nearest neighbour that passes both angle tests wins.
          if (!(d < best)) continue;
          const float phi = nearPhi[q];
          float diff = std::fabs(ci.direction[k] - phi);
          if (diff > kPi) diff = 2.0f * kPi - diff;
          if (!(diff < kDirTol[lv])) continue;
          int32_t back = -1;
          for (int32_t m = 0; m < 4; ++m)
            if (std::fabs(std::fabs(phi - c[j].direction[m]) - kPi) < kBackTol[lv]) back = m;
          if (back < 0) continue;
          best = d;
          cand = j;
          candBack = back;
          candDist = d;
        }
      }
      if (cand < 0) continue;
      bool taken = false;
      // A neighbour already linked in an earlier direction is not linked again, so one corner
      // never fills two of ci's slots.
      for (int32_t e = 0; e < k; ++e)
        if (ci.link[e] == &c[cand]) taken = true;
      if (taken) continue;
      ci.link[k] = &c[cand];
      ci.linkLength[k] = candDist;
      ci.backIndex[k] = candBack;
    }
  }
  // Mutual pass: a partner that points elsewhere is taken over when its own
  // link is not mutual and ours is shorter.
  for (int32_t i = 0; i < n; ++i) {
    TemplateCorner* ci = &c[i];
    for (int32_t k = 0; k < 4; ++k) {
      TemplateCorner* j = ci->link[k];
      if (j == nullptr) continue;
      const int32_t m = ci->backIndex[k];
      // A link already returned by the partner needs no change.
      if (j->link[m] == ci) continue;
      TemplateCorner* q = j->link[m];
      const bool qMutual = q != nullptr && j->backIndex[m] >= 0 && q->link[j->backIndex[m]] == j;
      const bool iLinkedFromJ = BackTo(j, ci) >= 0;
      // The partner's slot is taken over only when its current link there is not mutual, the
      // partner links to ci nowhere else, and ci's link is shorter. Otherwise ci gives up its
      // link.
      if (!qMutual && !iLinkedFromJ && ci->linkLength[k] < j->linkLength[m]) {
        j->link[m] = ci;
        j->backIndex[m] = k;
        j->linkLength[m] = ci->linkLength[k];
      } else {
        DropLink(ci, k);
      }
    }
  }
  // After this pass every remaining link is mutual and the back indices agree both ways.
  for (int32_t i = 0; i < n; ++i)
    for (int32_t k = 0; k < 4; ++k) {
      TemplateCorner* j = c[i].link[k];
      if (j == nullptr) continue;
      const int32_t m = c[i].backIndex[k];
      if (m < 0 || j->link[m] != &c[i] || j->backIndex[m] != k) DropLink(&c[i], k);
    }
  for (int32_t i = 0; i < n; ++i) {
    TemplateCorner* ci = &c[i];
    float mn = FLT_MAX;
    for (int32_t k = 0; k < 4; ++k) mn = std::min(mn, ci->linkLength[k]);
    for (int32_t k = 0; k < 4; ++k) {
      TemplateCorner* j = ci->link[k];
      // Example: the shortest link is 40 and maxRatio is 4, so links over 160 are dropped on both
      // ends. mn is taken before any drop at this corner.
      if (j == nullptr || !(ci->linkLength[k] / mn > maxRatio)) continue;
      const int32_t m = ci->backIndex[k];
      if (m >= 0 && j->link[m] == ci) DropLink(j, m);
      DropLink(ci, k);
    }
  }
  // Surviving links are added to linkCount, which is not reset here.
  for (int32_t i = 0; i < n; ++i)
    for (int32_t k = 0; k < 4; ++k)
      if (c[i].link[k] != nullptr) c[i].linkCount += 1;
}

// Tries to add one edge of corners to board L in direction d. It walks from seed through board
// members to the last member P in that direction, then walks P's edge both perpendicular ways. For
// each edge corner, it takes the neighbour in the growth direction. New corners go to out and are
// labelled only if exactly extent of them were found. Returns that count, or 0.
int32_t GrowBoardEdge(TemplateCorner* corners, int32_t n, TemplateCorner* seed, int32_t d, TemplateCorner** out,
                      int32_t extent) {
  (void)corners;
  const int32_t L = seed->label;
  TemplateCorner* P = seed;
  TemplateCorner* Q = P->link[d];
  if (Q == nullptr) return 0;
  // Going straight on from Q means leaving by the slot opposite its link back to P, (b+2)%4. The
  // guard ends the walk if it loops through more than n corners.
  for (int32_t guard = 0; Q->label == L && Q != seed; ++guard) {
    const int32_t b = BackTo(Q, P);
    if (b < 0 || guard > n) return 0;
    P = Q;
    Q = Q->link[(b + 2) % 4];
    if (Q == nullptr) return 0;
  }
  // The first corner outside the board must be unlabelled, and once the edge has 2 or more corners
  // it must have at least 2 links.
  if (Q->label >= 0 || (extent >= 2 && Q->linkCount < 2)) return 0;
  std::vector<TemplateCorner*> from;
  int32_t count = 0;
  auto clearMarks = [&]() {
    for (int32_t i = 0; i < count; ++i) out[i]->visitMark = 0;
  };
  out[count++] = Q;
  from.push_back(P);
  // visitMark catches a corner collected twice. clearMarks resets every mark set so far, so marks
  // are zero again whatever the outcome.
  if (++Q->visitMark > 1) {
    clearMarks();
    return 0;
  }
  for (int32_t side = 0; side < 2; ++side) {
    const int32_t s = side == 0 ? (d + 3) % 4 : (d + 1) % 4;
    TemplateCorner* cur = P;
    int32_t dir = s;
    for (int32_t guard = 0; guard <= n; ++guard) {
      TemplateCorner* nxt = cur->link[dir];
      // The walk along the edge stops at the first corner that leaves the board or returns to P.
      if (nxt == nullptr || nxt->label != L || nxt == P) break;
      const int32_t b = BackTo(nxt, cur);
      if (b < 0) break;
      dir = (b + 2) % 4;
      // The outward direction at nxt is the back link turned one step: +3 on the first side, +1 on
      // the second.
      const int32_t growth = side == 0 ? (b + 3) % 4 : (b + 1) % 4;
      TemplateCorner* V = nxt->link[growth];
      if (V == nullptr || V->label >= 0 || (extent >= 2 && V->linkCount < 2) || count >= n) {
        clearMarks();
        return 0;
      }
      out[count++] = V;
      from.push_back(nxt);
      if (++V->visitMark > 1) {
        clearMarks();
        return 0;
      }
      cur = nxt;
    }
  }
  clearMarks();
  // Unless exactly extent corners were collected, nothing is labelled and the board is left
  // unchanged.
  if (count != extent) return 0;
  for (int32_t i = 0; i < count; ++i) {
    out[i]->label = L;
    // Each new corner's grid position is that of the member it grew from, plus one step in
    // direction d.
    out[i]->gridRow = from[i]->gridRow + kGridStep[d][0];
    out[i]->gridCol = from[i]->gridCol + kGridStep[d][1];
  }
  return count;
}

// Grows one board with this label from the best unlabelled seed. Returns its size and sets rowsOut
// and colsOut, or returns 0 when every corner is already labelled.
int32_t GrowBoard(TemplateCorner* c, int32_t n, TemplateCorner** members, int32_t label, int32_t* rowsOut,
                  int32_t* colsOut, int32_t centreX) {
  TemplateCorner* seed = nullptr;
  int32_t bestScore = -1, bestDx = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (c[i].label >= 0) continue;
    // The seed score is 100 × its links plus its neighbours' links: 4 links with neighbours of 4
    // each gives 416. With centreX non-zero, ties go to the seed nearest that column.
    int32_t score = 100 * c[i].linkCount;
    for (int32_t k = 0; k < 4; ++k)
      if (c[i].link[k] != nullptr) score += c[i].link[k]->linkCount;
    const int32_t dx = static_cast<int32_t>(std::fabs(c[i].x - static_cast<float>(centreX)));
    if (score > bestScore || (centreX != 0 && score == bestScore && dx < bestDx)) {
      seed = &c[i];
      bestScore = score;
      bestDx = dx;
    }
  }
  if (seed == nullptr) return 0;
  // A seed with no links and no linked neighbours becomes a 1×1 board on its own.
  if (bestScore == 0) {
    seed->label = label;
    seed->gridRow = seed->gridCol = 1;
    *rowsOut = *colsOut = 1;
    members[0] = seed;
    return 1;
  }
  int32_t count = 0;
  // Each starting direction d is tried in turn. An edge along d's axis is as long as the current
  // width e2 and adds one to e1. A perpendicular edge does the reverse.
  for (int32_t d = 0; d < 4; ++d) {
    seed->label = label;
    seed->gridRow = seed->gridCol = 1;
    members[0] = seed;
    count = 1;
    int32_t e1 = 1, e2 = 1;
    for (;;) {
      int32_t added = 0;
      for (int32_t q = 0; q < 4; ++q) {
        const int32_t dir = (d + q) % 4;
        const bool alongD = (q % 2) == 0;
        const int32_t got = GrowBoardEdge(c, n, seed, dir, members + count, alongD ? e2 : e1);
        if (got > 0) {
          count += got;
          added += got;
          if (alongD)
            ++e1;
          else
            ++e2;
        }
      }
      if (added == 0) break;
    }
    // Growth is accepted once both sides exceed 1. The last direction is accepted in any case.
    if (d == 3 || (e1 > 1 && e2 > 1)) {
      // Even d is a column step, so e1 counts columns there. For odd d it counts rows.
      if (d % 2 == 0) {
        *rowsOut = e2;
        *colsOut = e1;
      } else {
        *rowsOut = e1;
        *colsOut = e2;
      }
      return count;
    }
    // Undo the failed attempt, the seed included, before trying the next direction.
    for (int32_t i = 0; i < count; ++i) members[i]->label = members[i]->gridRow = members[i]->gridCol = -1;
  }
  return count;
}

// Writes each member at index (gridCol − minC) + (gridRow − minR)·stride as a (y, x) pair.
// Example: row 3, col 2, minima 1 and stride 5 give index 11, floats 22 and 23.
int32_t CornerGridToArray(TemplateCorner** members, int32_t n, int32_t stride, float* out, TemplateCorner** ptrs) {
  int32_t minR = 10000, minC = 10000;
  for (int32_t i = 0; i < n; ++i) {
    minR = std::min(minR, members[i]->gridRow);
    minC = std::min(minC, members[i]->gridCol);
  }
  for (int32_t i = 0; i < n; ++i) {
    const int32_t idx = (members[i]->gridCol - minC) + (members[i]->gridRow - minR) * stride;
    out[2 * idx] = members[i]->y;
    out[2 * idx + 1] = members[i]->x;
    if (ptrs != nullptr) ptrs[idx] = members[i];
  }
  return n;
}

// Returns (squaresX−1)·(squaresY−1) on success and writes that many (row, col) pairs to out.
// Returns 0 when no board of exactly that shape is grown.
int32_t FindChessboardByTemplates(const Matrix* image, int32_t squaresX, int32_t squaresY, float* out,
                                  int32_t resampleMode, int32_t fast, int32_t selectMode, int32_t small) {
  if (image == nullptr || image->data == nullptr || out == nullptr || squaresX < 2 || squaresY < 2 ||
      image->cols < 1 || image->rows < 1)
    return 0;
  float sx = 1.0f, sy = 1.0f;
  // Corners are found in the resampled image. sx and sy scale them back at the end.
  MatrixPtr work(ResampleForCorners(image, resampleMode, &sx, &sy));
  const int32_t W = work->cols, H = work->rows;
  const size_t npix = static_cast<size_t>(W) * H;
  std::vector<float> smoothData(npix), likeData(npix);
  Matrix smooth{W, H, smoothData.data()}, like{W, H, likeData.data()};
  Image_BoxMean(work.get(), &smooth, 1, 1);
  CornerLikelihood(&smooth, &like, small);
  TemplateGradients grad;
  TemplateGradients_Compute(&smooth, &grad);

  const int32_t gw = squaresX - 1, gh = squaresY - 1, want = gw * gh;
  std::vector<float> best(2 * static_cast<size_t>(want));
  // Link reach is at least 160 px and grows with width against 720: W = 1440 gives 320.
  const float maxDistance = std::max(160.0f, 160.0f * static_cast<float>(W) / 720.0f);
  bool found = false;
  std::vector<TemplateCorner> corners;
  std::vector<TemplateCorner*> members;
  for (int32_t p = 0; p < 5 && !found; ++p) {
    TemplateCornerLists cl;
    DetectTemplateCornersWith(&smooth, &like, grad, cl.lists, cl.counts, fast, kNmsThreshold[p], kScoreThreshold[p]);
    // c % 3 picks one of three corner lists. c ≥ 6 links with all four levels. maxRatio is 4 for c
    // 0–2 and 6–8, and 6 otherwise.
    for (int32_t c = 0; c < 12 && !found; ++c) {
      const int32_t n = cl.counts[c % 3];
      if (n < 1) continue;
      corners.assign(cl.lists[c % 3], cl.lists[c % 3] + n);
      const float maxRatio = (c < 3 || (c >= 6 && c < 9)) ? 4.0f : 6.0f;
      LinkTemplateCorners(corners.data(), n, c >= 6 ? 1 : 0, maxDistance, maxRatio);
      // GrowBoardEdge writes up to n candidates behind the members found so
      // far (at most n) before it checks them: room for both.
      members.assign(static_cast<size_t>(2 * n), nullptr);
      float bestKey = FLT_MAX;
      // Each GrowBoard call labels its board's members, so labels keep advancing until no
      // unlabelled corner is left.
      for (int32_t label = 0;; ++label) {
        int32_t rowsOut = 0, colsOut = 0;
        const int32_t m = GrowBoard(corners.data(), n, members.data(), label, &rowsOut, &colsOut, W / 2);
        if (m == 0) break;
        // Only a board of exactly gh rows by gw columns with want members is considered.
        if (rowsOut != gh || colsOut != gw || m != want) continue;
        float key;
        if (selectMode == 0) {
          const float cx = 0.5f * static_cast<float>(W);
          float lo = FLT_MAX, hi = -FLT_MAX;
          for (int32_t i = 0; i < m; ++i) {
            lo = std::min(lo, members[i]->x);
            hi = std::max(hi, members[i]->x);
          }
          // In mode 0 the key is 0 when the board spans the centre column, and otherwise its
          // horizontal distance from it. Mode 1 uses the seed's y, and any other mode uses H minus
          // it, so a smaller key is better either way.
          key = (cx >= lo && cx <= hi) ? 0.0f : std::min(std::fabs(cx - lo), std::fabs(cx - hi));
        } else {
          key = selectMode == 1 ? members[0]->y : static_cast<float>(H) - members[0]->y;
        }
        if (key < bestKey) {
          bestKey = key;
          CornerGridToArray(members.data(), m, gw, best.data(), nullptr);
          found = true;
          // In mode 0 a board spanning the centre ends the search at once. Any found board ends
          // the loops over c and p.
          if (selectMode == 0 && key < 1.1920929e-7f) break;
        }
      }
    }
  }
  work.reset();
  if (!found) return 0;
  for (int32_t i = 0; i < want; ++i) {
    // Rows scale by sy and columns by sx back to the input image.
    out[2 * i] = best[2 * i] * sy;
    out[2 * i + 1] = best[2 * i + 1] * sx;
  }
  return want;
}
