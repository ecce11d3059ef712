// A read-only view of a wave filter's effect settings as the effects filter stores them (its
// CEffectParamBlock), for the checks of hx70-sim's scripted sessions. The block's own getters
// clear the render path's dirty bits; the view only loads the stored words, so looking at the
// block changes nothing the render path will see.
#pragma once

#include <string>
#include <vector>

class CEffectParamBlock;

namespace hx70sim {

class CParamBlockView {
public:
    explicit CParamBlockView(const CEffectParamBlock& block) : m_Block(block) {}

    // The block of the wave miniport whose subdevice name ends with `suffix` (empty: the first
    // render wave filter); null when there is none or it has no effects filter. Valid while the
    // headset stays plugged.
    static const CEffectParamBlock* Find(const std::string& suffix);

    // FIELD or FIELD[INDEX] (a table's entries row by row), by the block's member name; false
    // for a name the view does not know or an index past the field.
    bool Read(const std::string& field, double* value) const;
    // The names the view knows.
    static std::vector<std::string> Fields();

private:
    const CEffectParamBlock& m_Block;
};

}  // namespace hx70sim
