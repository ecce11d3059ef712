"""Table generator of the headset's virtualisers: a spherical-head model in a small room.

Modules:
  dsp        FFT, frequency responses, small linear algebra, a deterministic noise source
  head       the head: interaural delay and head shadow of a source direction
  room       a shoebox room: image-source reflections and a decaying diffuse tail
  sfx        the surround-headphone convolver's head sets and tails
  crosstalk  the crosstalk cancellers for two speakers
  dhv2       the preset records of the headphone room network
  loudness   the smart-volume stage's loudness-weighting FIRs
  vsurround  the virtual surround engines' responses, head filters and crosstalk pair
  dhfilters  the filter data file with Dolby Headphone's coefficient blocks
  emit       the C++ writer
Each table module exposes TARGETS: a list of (name, function) pairs; a function returns a list
of (path relative to the repository root, file text).
"""
