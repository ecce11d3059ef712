// IDspGraph: the interface through which the processing graph reaches a node: its sink is
// connected here, and the node's current block is read out in channel pairs.
//
// Pair-valid protocol of the reads: channels travel in pairs, each followed by a pointer to the
// caller's 32-bit pair-valid flag. A node that delivers a pair adds it into the caller's buffers
// when the flag is non-zero, copies it otherwise, and sets the flag to 1; a node with nothing to
// deliver leaves buffers and flag alone, and the caller clears every pair whose flag stayed 0.
// The multi-pair reads take their pairs in the order front, centre/LFE, surround, back; the
// last word is the pass argument (1 during a bus's mix-all pass, else 0).
//
// Operations a node does not implement keep the defaults (STATUS_NOT_IMPLEMENTED); the slot of
// each operation is fixed by the comment.
#pragma once

#include <ntstatus.h>
#include <unknwn.h>

#include "driver/fx/interfaces/IDspNode.h"

DEFINE_GUIDSTRUCT_HX(IID_IDspGraph, "08806A00-5E38-11D4-AF01-0050044F07BE");

struct IDspGraph : IUnknown {
    virtual HRESULT GraphOp3() { return STATUS_NOT_IMPLEMENTED; }  // 3
    // 4: a non-null sink is stored with a reference; null releases the stored one.
    virtual HRESULT Connect(IDspNode* sink) { return STATUS_NOT_IMPLEMENTED; }
    virtual HRESULT GraphOp5() { return STATUS_NOT_IMPLEMENTED; }  // 5
    virtual HRESULT GraphOp6() { return STATUS_NOT_IMPLEMENTED; }  // 6
    virtual HRESULT GraphOp7() { return STATUS_NOT_IMPLEMENTED; }  // 7
    // 8: copies the node's front pair out (zeros when it carries no sound).
    virtual HRESULT CopyStereo(float* left, float* right, ULONG frames) {
        return STATUS_NOT_IMPLEMENTED;
    }
    // 9: one pair, under the pair-valid protocol.
    virtual HRESULT ReadStereo(float* left, float* right, LONG* valid, ULONG frames, ULONG pass) {
        return STATUS_NOT_IMPLEMENTED;
    }
    // 10: two pairs (front, then the second pair of the caller).
    virtual HRESULT Read4(float* left, float* right, LONG* valid, float* left2, float* right2,
                          LONG* valid2, ULONG frames, ULONG pass) {
        return STATUS_NOT_IMPLEMENTED;
    }
    virtual HRESULT GraphOp11() { return STATUS_NOT_IMPLEMENTED; }  // 11
    virtual HRESULT GraphOp12() { return STATUS_NOT_IMPLEMENTED; }  // 12
    // 13: renders the next block into a device buffer of `length` bytes at `*offset`.
    virtual HRESULT Render(PVOID buffer, ULONG length, ULONG* offset) {
        return STATUS_NOT_IMPLEMENTED;
    }
    virtual HRESULT GraphOp14() { return STATUS_NOT_IMPLEMENTED; }  // 14
    virtual HRESULT GraphOp15() { return STATUS_NOT_IMPLEMENTED; }  // 15
    // 16 and 17: further entries of the render operation.
    virtual HRESULT Render16(PVOID buffer, ULONG length, ULONG* offset) {
        return STATUS_NOT_IMPLEMENTED;
    }
    virtual HRESULT Render17(PVOID buffer, ULONG length, ULONG* offset) {
        return STATUS_NOT_IMPLEMENTED;
    }
    virtual HRESULT GraphOp18() { return STATUS_NOT_IMPLEMENTED; }  // 18
    virtual HRESULT GraphOp19() { return STATUS_NOT_IMPLEMENTED; }  // 19
    // 20: three pairs: front, centre/LFE, surround.
    virtual HRESULT Read6(float* left, float* right, LONG* frontValid, float* centre, float* lfe,
                          LONG* centreValid, float* surroundLeft, float* surroundRight,
                          LONG* surroundValid, ULONG frames, ULONG pass) {
        return STATUS_NOT_IMPLEMENTED;
    }
    // 21: four pairs: front, centre/LFE, surround, back.
    virtual HRESULT Read8(float* left, float* right, LONG* frontValid, float* centre, float* lfe,
                          LONG* centreValid, float* surroundLeft, float* surroundRight,
                          LONG* surroundValid, float* backLeft, float* backRight, LONG* backValid,
                          ULONG frames, ULONG pass) {
        return STATUS_NOT_IMPLEMENTED;
    }
    // 22: a further entry of the render operation.
    virtual HRESULT Render22(PVOID buffer, ULONG length, ULONG* offset) {
        return STATUS_NOT_IMPLEMENTED;
    }
    virtual HRESULT GraphOp23() { return STATUS_NOT_IMPLEMENTED; }  // 23
    // 24 and 25: copy the node's mix into a planar array of six channels (front, surround,
    // centre/LFE) or eight (then back); pairs without sound are zeros. 0, or a failure that
    // stops the caller's block.
    virtual HRESULT Copy6(float* const* channels, ULONG frames) { return STATUS_NOT_IMPLEMENTED; }
    virtual HRESULT Copy8(float* const* channels, ULONG frames) { return STATUS_NOT_IMPLEMENTED; }
};
