// IDspNode: the sink side of a processing-graph node. A node attaches behind its upstream with
// the upstream's IDspGraph::Connect, handing over this interface; the upstream calls Process
// after every block and its owner then takes the block through the upstream's IDspGraph reads.
// The same table starts and stops a node (slots 3 and 4) and, on the device render sink, reports
// and fills the sink (slots 8, 9 and 12).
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
    // 5: the upstream has a new block.
    virtual HRESULT Process() { return E_NOTIMPL; }
    virtual HRESULT NodeOp6() { return E_NOTIMPL; }  // 6
    virtual HRESULT NodeOp7() { return E_NOTIMPL; }  // 7
    // 8: how many frames the node holds (the device sink: frames queued for the device).
    virtual ULONG QueuedFrames() { return 0; }
    // 9: the latency the node keeps, in frames.
    virtual HRESULT SetLatencyFrames(ULONG frames) { return E_NOTIMPL; }
    virtual HRESULT NodeOp10() { return E_NOTIMPL; }  // 10
    virtual HRESULT NodeOp11() { return E_NOTIMPL; }  // 11
    // 12: render `frames` frames through the node (the device sink pulls one block).
    virtual HRESULT RenderFrames(ULONG frames) { return E_NOTIMPL; }
};
