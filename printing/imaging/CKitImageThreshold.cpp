// Threshold choice of the image kit: OptimalThreshold picks one grey level from a
// region's histogram by four criteria (within-class variance, Kittler-Illingworth
// style likelihood, entropy, and balance of squared distances); AdaptiveThreshold
// binarises with a map of local thresholds blended with the global one.

#include "printing/imaging/CKitImage.h"

#include <algorithm>
#include <cmath>

// An empty image returns 0, not -1, and sets no error. The histogram counts each pixel's palette
// red value, which on a grey ramp is its index.
int CKitImage::OptimalThreshold(long method, const KitRect* box, const CKitImage* contrastMask) {
    if (!IsValid()) return 0;
    if (m_bpp != 8) {
        m_lastError = "OptimalThreshold works only on 8 bit images";
        return -1;
    }
    // The mask must be an 8-bit identity grey ramp of the same size; pixels whose mask index is 0
    // are left out of the histogram.
    if (contrastMask && (!contrastMask->IsValid() || !contrastMask->IsGrayScale() || contrastMask->m_bpp != 8 ||
                         contrastMask->m_width != m_width || contrastMask->m_height != m_height)) {
        m_lastError = "OptimalThreshold invalid ContrastMask";
        return -1;
    }
    long xmin = 0, xmax = m_width, ymin = 0, ymax = m_height;
    if (box) {
        // The box is clipped to the image, with bottom as the first row and top as the row after
        // the last, as AdaptiveThreshold builds its cells.
        xmin = std::max<long>(box->left, 0);
        xmax = std::min<long>(box->right, m_width);
        ymin = std::max<long>(box->bottom, 0);
        ymax = std::min<long>(box->top, m_height);
    }
    if (xmin >= xmax || ymin >= ymax) return -1;

    double p[256] = {};
    for (long y = ymin; y < ymax; ++y) {
        const std::uint8_t* row = &m_pixels[size_t(y) * m_width];
        const std::uint8_t* mrow = contrastMask ? &contrastMask->m_pixels[size_t(y) * m_width] : nullptr;
        for (long x = xmin; x < xmax; ++x)
            if (!mrow || mrow[x] != 0) p[m_palette[row[x]].r] += 1.0;
    }
    int gmin = 255, gmax = 0;
    for (int i = 0; i < 256; ++i) {
        if (p[i] > 0) {
            gmin = std::min(gmin, i);
            gmax = std::max(gmax, i);
        }
    }
    if (gmin > gmax) return -1;
    // A single level g returns g - 1 (0 when g is 0), so Threshold2 against it prints that level
    // white.
    if (gmin == gmax) return gmin == 0 ? 0 : gmax - 1;

    double W = 0, M = 0, Q = 0, E = 0;
    for (int i = gmin; i <= gmax; ++i) {
        W += p[i];
        M += i * p[i];
        Q += double(i) * i * p[i];
        if (p[i] > 0) E += p[i] * std::log(p[i]);
    }
    // Best value and its first threshold per criterion; -1 = no value yet.
    double best[4] = {0, 0, 0, 0};
    int at[4] = {-1, -1, -1, -1};
    auto keep = [&](int c, double v, int k) {
        if (at[c] < 0 || v > best[c]) {
            best[c] = v;
            at[c] = k;
        }
    };
    double w1 = 0, m1 = 0, q1 = 0, e1 = 0;
    // k is the last level of the lower class. p[gmin] and p[gmax] are both positive, so w1 and w2
    // are never 0 here.
    for (int k = gmin; k < gmax; ++k) {
        w1 += p[k];
        m1 += k * p[k];
        q1 += double(k) * k * p[k];
        if (p[k] > 0) e1 += p[k] * std::log(p[k]);
        const double w2 = W - w1, m2 = M - m1, q2 = Q - q1, e2 = E - e1;
        const double s1 = q1 / w1 - m1 * m1 / w1 / w1;
        const double s2 = q2 / w2 - m2 * m2 / w2 / w2;
        // Criterion 0 is the smallest weighted within-class variance; w1 * s1 is that class's sum
        // of squared deviations.
        keep(0, -(w1 * s1 + w2 * s2), k);
        // Criterion 1 is skipped while either class has zero variance, for example a class made of
        // one level.
        if (s1 > 0 && s2 > 0) keep(1, w1 * std::log(w1 / std::sqrt(s1)) + w2 * std::log(w2 / std::sqrt(s2)), k);
        // sum p ln(p / w) / w over a class is (sum p ln p - w ln w) / w.
        keep(2, -((e1 - w1 * std::log(w1)) / w1) - ((e2 - w2 * std::log(w2)) / w2), k);
        // a and b are each class's weighted squared distances to k. Criterion 3 scores 0 when they
        // are equal, and a = 30, b = 10 scores -0.5.
        const double a = double(k) * k * w1 - 2.0 * k * m1 + q1;
        const double b = q2 - 2.0 * k * m2 + double(k) * k * w2;
        keep(3, a + b > 0 ? -std::fabs((a - b) / (a + b)) : 0.0, k);
    }
    int threshold;
    if (method >= 1 && method <= 4) {
        threshold = at[method - 1];
    } else {
        int sum = 0, n = 0;
        for (int c = 0; c < 4; ++c) {
            if (at[c] >= 0) {
                sum += at[c];
                ++n;
            }
        }
        // Other methods average the criteria that found a threshold, with integer division: 60,
        // 70, 71 and 80 give 70.
        threshold = n ? sum / n : (gmin + gmax) / 2;
    }
    // A threshold at gmin or gmax moves to the midpoint: gmin 10 and gmax 200 give 105.
    if (threshold <= gmin || threshold >= gmax) threshold = (gmin + gmax) / 2;
    return threshold;
}

bool CKitImage::AdaptiveThreshold(long method, long boxSize, const CKitImage* contrastMask, long offset,
                                  float balance) {
    if (!IsValid()) return false;
    if (contrastMask && (!contrastMask->IsValid() || !contrastMask->IsGrayScale() || contrastMask->m_bpp != 8 ||
                         contrastMask->m_width != m_width || contrastMask->m_height != m_height)) {
        m_lastError = "AdaptiveThreshold invalid ContrastMask";
        return false;
    }
    // Boxes smaller than 8 pixels are raised to 8.
    if (boxSize < 8) boxSize = 8;
    balance = std::clamp(balance, 0.0f, 1.0f);
    // Rounding up gives partial cells at the right and bottom edges their own map pixel: width 100
    // with box 16 gives 7.
    const long mw = (m_width + boxSize - 1) / boxSize;
    const long mh = (m_height + boxSize - 1) / boxSize;
    CKitImage map;
    if (!map.Create(int(mw), int(mh), 8)) return false;
    // Makes the image an 8-bit grey ramp, as OptimalThreshold requires, and drops alpha; later
    // failures leave it grey.
    if (!GrayScale()) return false;
    const int global = OptimalThreshold(method, nullptr, contrastMask);
    if (global == -1) return false;
    for (long y = 0; y < mh; ++y) {
        for (long x = 0; x < mw; ++x) {
            // Cell rows run from y * boxSize to (y + 1) * boxSize - 1, passed as bottom and top;
            // OptimalThreshold clips the last cells to the image.
            const KitRect cell{x * boxSize, (y + 1) * boxSize, (x + 1) * boxSize, y * boxSize};
            const int local = OptimalThreshold(method, &cell, contrastMask);
            // A cell with no counted pixel, for example one fully masked out, makes the whole call
            // fail.
            if (local == -1) return false;
            // Local 100, global 140, balance 0.25 and offset 5 give 75 + 35 + 5 = 115.
            double v = (1.0 - balance) * local + balance * global + offset;
            v = std::clamp(v, 0.0, 255.0);
            map.SetPixelIndex(x, y, std::uint8_t(v));
        }
    }
    // Bilinear resampling spreads the cell values over boxSize times as many pixels (112 wide in
    // the example above), and Crop cuts them back to the image size.
    if (!map.Resample(int(boxSize * mw), int(boxSize * mh), 0)) return false;
    if (!map.Crop(m_width, m_height)) return false;
    return Threshold2(map);
}
