// The kernels of DolbyHeadphoneMac.h over a vector type V (T, W lanes, Load, Store, Set1, Add,
// Sub, Mul; where kFused, MulAdd a b + c and MulSub a b - c rounded once). Included by one source
// file per instruction set, after every header.

namespace {

template <class V>
struct Mac {
    using T = typename V::T;
    static constexpr int W = V::W;

    // acc += conj(h x): re += hr xr - hi xi, im -= hr xi + hi xr.
    static inline void Conj(T& accRe, T& accIm, T hr, T hi, T xr, T xi) {
        if constexpr (V::kFused) {
            accRe = V::Add(accRe, V::MulSub(hr, xr, V::Mul(hi, xi)));
            accIm = V::Sub(accIm, V::MulAdd(hr, xi, V::Mul(hi, xr)));
        } else {
            accRe = V::Add(accRe, V::Sub(V::Mul(hr, xr), V::Mul(hi, xi)));
            accIm = V::Sub(accIm, V::Add(V::Mul(hr, xi), V::Mul(hi, xr)));
        }
    }

    // room + g older
    static inline T AddScaled(T room, T g, T older) {
        if constexpr (V::kFused) {
            return V::MulAdd(g, older, room);
        } else {
            return V::Add(room, V::Mul(g, older));
        }
    }

    static void Head(const dhmac::HeadPass& p, int n) {
        const T g = V::Set1(p.g);
        for (int k = 0; k < n; k += W) {
            const T xr = V::Load(p.x.re + k), xi = V::Load(p.x.im + k);
            const T lr = V::Load(p.last.re + k), li = V::Load(p.last.im + k);
            V::Store(p.room.re + k, AddScaled(V::Load(p.room.re + k), g, V::Load(p.older.re + k)));
            V::Store(p.room.im + k, AddScaled(V::Load(p.room.im + k), g, V::Load(p.older.im + k)));
            V::Store(p.older.re + k, xr);
            V::Store(p.older.im + k, xi);
            for (int ear = 0; ear < 2; ++ear) {
                T ar = V::Load(p.acc[ear].re + k), ai = V::Load(p.acc[ear].im + k);
                Conj(ar, ai, V::Load(p.head[ear][0].re + k), V::Load(p.head[ear][0].im + k), xr,
                     xi);
                Conj(ar, ai, V::Load(p.head[ear][1].re + k), V::Load(p.head[ear][1].im + k), lr,
                     li);
                V::Store(p.acc[ear].re + k, ar);
                V::Store(p.acc[ear].im + k, ai);
            }
        }
    }

    // One sweep over the bins adds `count` (1 or 2) partitions from `first`.
    static void RoomSweep(const dhmac::RoomPass& p, int first, int count, int n) {
        const dhmac::ConstSplit& v0 = p.input[first];
        const dhmac::ConstSplit& l0 = p.filter[0][first];
        const dhmac::ConstSplit& r0 = p.filter[1][first];
        const int second = count > 1 ? first + 1 : first;
        const dhmac::ConstSplit& v1 = p.input[second];
        const dhmac::ConstSplit& l1 = p.filter[0][second];
        const dhmac::ConstSplit& r1 = p.filter[1][second];
        for (int k = 0; k < n; k += W) {
            T lr = V::Load(p.acc[0].re + k), li = V::Load(p.acc[0].im + k);
            T rr = V::Load(p.acc[1].re + k), ri = V::Load(p.acc[1].im + k);
            T vr = V::Load(v0.re + k), vi = V::Load(v0.im + k);
            Conj(lr, li, V::Load(l0.re + k), V::Load(l0.im + k), vr, vi);
            Conj(rr, ri, V::Load(r0.re + k), V::Load(r0.im + k), vr, vi);
            if (count > 1) {
                vr = V::Load(v1.re + k);
                vi = V::Load(v1.im + k);
                Conj(lr, li, V::Load(l1.re + k), V::Load(l1.im + k), vr, vi);
                Conj(rr, ri, V::Load(r1.re + k), V::Load(r1.im + k), vr, vi);
            }
            V::Store(p.acc[0].re + k, lr);
            V::Store(p.acc[0].im + k, li);
            V::Store(p.acc[1].re + k, rr);
            V::Store(p.acc[1].im + k, ri);
        }
    }

    // Partition by partition, two to a sweep: each sweep reads its filters and inputs in order
    // while the ears' sums stay in the first-level cache (all partitions at once would stream
    // six arrays each, more than the cache's ways hold). Each bin still adds the partitions in
    // order, so the sums are those of the bin-by-bin loop.
    static void Room(const dhmac::RoomPass& p, int n) {
        for (int part = 0; part < p.parts; part += 2) {
            RoomSweep(p, part, p.parts - part > 1 ? 2 : 1, n);
        }
    }

    static constexpr dhmac::Kernels kKernels{Head, Room};
};

}  // namespace
