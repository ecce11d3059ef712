// IDspNode: the sink side of a processing-graph node. A node attaches behind its upstream with
// the upstream's IDspGraph::Connect, handing over this interface; the upstream calls Process
// after every block and its owner then takes the block through the upstream's IDspGraph reads.
// The same table starts and stops a node (slots 3 and 4). On the render target at the end of
// the chain (the device's render output) it is the render-target protocol: 3 start, 4 stop,
// 5 fill (pull one block through the chain's Render into the device ring), 8 queued frames,
// 9 set the write position (frames ahead of the play position), 12 room for a block (1 or 0).
//
// Operations a node does not implement keep the defaults below (E_NOTIMPL, fill 0), so each
// class overrides only what it serves; the slot of each operation is fixed by the comment.
#pragma once

#include <unknwn.h>

DEFINE_GUIDSTRUCT_HX(IID_IDspNode, "B9FF62A2-C1BC-11D2-8E38-00A0C99CFEB4");

struct IDspNode : IUnknown {
    // 3: start the node (open the sink, enable a connection).
    virtual HRESULT Reset() { return E_NOTIMPL; }
    // 4: stop it (close the sink, disable a connection).
    virtual HRESULT Stop() { return E_NOTIMPL; }
    // 5: the upstream has a new block (the render target pulls it: fill).
    virtual HRESULT Process() { return E_NOTIMPL; }
    virtual HRESULT NodeOp6() { return E_NOTIMPL; }  // 6
    virtual HRESULT NodeOp7() { return E_NOTIMPL; }  // 7
    // 8: how many frames the node holds (the device sink: frames queued for the device).
    virtual ULONG QueuedFrames() { return 0; }
    // 9: the latency the node keeps, in frames (the render target: its write position that many
    // frames past the play position).
    virtual HRESULT SetWritePosition(ULONG frames) { return E_NOTIMPL; }
    virtual HRESULT NodeOp10() { return E_NOTIMPL; }  // 10
    virtual HRESULT NodeOp11() { return E_NOTIMPL; }  // 11
    // 12: 1 when a block of `frames` frames fits in front of the play position, else 0; the
    // render pass goes on only while it answers 1.
    virtual HRESULT HasRoom(ULONG frames) { return 0; }
};
