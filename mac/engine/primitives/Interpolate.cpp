/*
 * Draws a smooth curve through a set of points and samples it at 0, 1, 2 and so on.
 * Interpolate_Setup sorts the points, adds a guard at either end and assigns slopes; Interpolate
 * then walks the values and the points together in one pass. The caller supplies the working
 * memory, sized by Interpolate_GetBufSize.
 */
#include <cstring>

#include "mac/engine/primitives/SignalPrimitives.h"

namespace SignalPrimitives {

size_t Interpolate_GetBufSize(size_t nPoints, size_t nValues) {
    // Holds nPoints + 2 entries of three floats, then a float and an int per point for sorting,
    // rounded up to 32: 3 points need 84 bytes and get 96.
    return (20 * nPoints + 24 + 31) / 32 * 32;
}

void Interpolate_Setup(const PointT<float>* points, size_t nPoints, size_t nValues,
                       PointExT<float>* e, void* scratch, bool bFlatSlopes, bool bUseEnds,
                       float startValue, float endValue) {
    if (nPoints == 0) {
        return;
    }
    // The x values sorted, each with its point's index.
    float* xs = static_cast<float*>(scratch);
    int* order = reinterpret_cast<int*>(xs + nPoints);
    for (size_t i = 0; i < nPoints; ++i) {
        xs[i] = points[i].x;
    }
    ippsSortIndexAscend_32f_I(xs, order, int(nPoints));
    for (size_t i = 0; i < nPoints; ++i) {
        e[i + 1] = {xs[i], points[size_t(order[i])].y, 0.0f};
    }
    // The guards lie strictly outside both the points and the sampled range, so every sample falls
    // between two entries.
    e[0].x = e[1].x > 0 ? -1.0f : e[1].x - 1.0f;
    e[0].y = bUseEnds ? startValue : e[1].y;
    e[0].slope = 0;
    const float last = float(nValues) - 1.0f;
    e[nPoints + 1].x = (last > e[nPoints].x ? last : e[nPoints].x) + 1.0f;
    e[nPoints + 1].y = bUseEnds ? endValue : e[nPoints].y;
    e[nPoints + 1].slope = 0;
    // The first and last points keep slope 0. Inner ones take the slope between their neighbours:
    // (0,0), (2,4), (4,4) gives 1 in the middle.
    for (size_t k = 2; k + 1 <= nPoints; ++k) {
        if (bFlatSlopes) {
            e[k].slope = 0;
        } else {
            const float dx = e[k + 1].x - e[k - 1].x;
            e[k].slope = dx != 0 ? (e[k + 1].y - e[k - 1].y) / dx : 0.0f;
        }
    }
}

void Interpolate(const PointT<float>* points, size_t nPoints, float* values, size_t nValues,
                 void* work, bool bFlatSlopes, bool bUseEnds, float startValue, float endValue) {
    if (nPoints == 0) {
        for (size_t j = 0; j < nValues; ++j) {
            values[j] = bUseEnds ? startValue : 0.0f;
        }
        return;
    }
    PointExT<float>* e = static_cast<PointExT<float>*>(work);
    void* scratch = e + nPoints + 2;
    Interpolate_Setup(points, nPoints, nValues, e, scratch, bFlatSlopes, bUseEnds, startValue,
                      endValue);
    size_t k = 1;  // P1; the start guard lies below every r
    for (size_t j = 0; j < nValues; ++j) {
        const float r = float(j);
        // Afterwards e[k - 1].x < r <= e[k].x, so d below is positive even when points share an x.
        while (k < nPoints + 1 && e[k].x < r) {
            ++k;
        }
        const PointExT<float>& p0 = e[k - 1];
        const PointExT<float>& p1 = e[k];
        if (r == p1.x) {
            values[j] = p1.y;
            continue;
        }
        const float d = p1.x - p0.x;
        const float delta = (p1.y - p0.y) / d;
        const float c2 = (delta - p0.slope) / d;
        const float c3 = (p0.slope + p1.slope - 2 * delta) / (d * d);
        const float t = r - p0.x;
        // A cubic that meets both values and both slopes. From (0,0) to (2,4) with flat slopes, c2
        // = 1 and c3 = -1, giving 2 at r = 1.
        values[j] = p0.y + p0.slope * t + c2 * t * t + c3 * t * t * (r - p1.x);
    }
}

}  // namespace SignalPrimitives
