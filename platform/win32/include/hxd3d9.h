// Host switches of the software Direct3D 9, for tests of the paths without it.
#pragma once

// CreateDevice answers D3DERR_NOTAVAILABLE.
void HxSetD3D9CreateDeviceFails(bool fail);
// The caps report textures of power-of-two sizes only (without the conditional capability).
void HxSetD3D9PowerOfTwoTexturesOnly(bool only);
void HxResetD3D9();
