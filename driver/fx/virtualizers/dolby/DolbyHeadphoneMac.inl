// The kernels of DolbyHeadphoneMac.h over a vector type V (T, W lanes, Load, Store, Set1, Add,
// Sub, Mul). Included by one source file per instruction set, after every header.

namespace {

template <class V>
struct Mac {
    using T = typename V::T;
    static constexpr int W = V::W;

    // acc += conj(h x): re += hr xr - hi xi, im -= hr xi + hi xr.
    static inline void Conj(T& accRe, T& accIm, T hr, T hi, T xr, T xi) {
        accRe = V::Add(accRe, V::Sub(V::Mul(hr, xr), V::Mul(hi, xi)));
        accIm = V::Sub(accIm, V::Add(V::Mul(hr, xi), V::Mul(hi, xr)));
    }

    static void Head(const dhmac::HeadPass& p, int n) {
        const T g = V::Set1(p.g);
        for (int k = 0; k < n; k += W) {
            const T xr = V::Load(p.x.re + k), xi = V::Load(p.x.im + k);
            const T lr = V::Load(p.last.re + k), li = V::Load(p.last.im + k);
            V::Store(p.room.re + k,
                     V::Add(V::Load(p.room.re + k), V::Mul(g, V::Load(p.older.re + k))));
            V::Store(p.room.im + k,
                     V::Add(V::Load(p.room.im + k), V::Mul(g, V::Load(p.older.im + k))));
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

    static void Room(const dhmac::RoomPass& p, int n) {
        for (int k = 0; k < n; k += W) {
            T lr = V::Load(p.acc[0].re + k), li = V::Load(p.acc[0].im + k);
            T rr = V::Load(p.acc[1].re + k), ri = V::Load(p.acc[1].im + k);
            for (int part = 0; part < p.parts; ++part) {
                const T vr = V::Load(p.input[part].re + k), vi = V::Load(p.input[part].im + k);
                Conj(lr, li, V::Load(p.filter[0][part].re + k), V::Load(p.filter[0][part].im + k),
                     vr, vi);
                Conj(rr, ri, V::Load(p.filter[1][part].re + k), V::Load(p.filter[1][part].im + k),
                     vr, vi);
            }
            V::Store(p.acc[0].re + k, lr);
            V::Store(p.acc[0].im + k, li);
            V::Store(p.acc[1].re + k, rr);
            V::Store(p.acc[1].im + k, ri);
        }
    }

    static constexpr dhmac::Kernels kKernels{Head, Room};
};

}  // namespace
