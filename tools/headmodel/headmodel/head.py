"""A rigid spherical head: per ear a delay and a first-order head-shadow filter that depend on
the angle between the source and the ear's axis."""

import math

from . import dsp

RADIUS = 0.0875  # metres
SPEED_OF_SOUND = 343.0
ALPHA_MIN = 0.1  # shadow depth at the darkest angle
THETA_MIN = 150.0  # degrees from the ear's axis where the shadow is deepest


def incidence(azimuth, ear):
    """Degrees between a horizontal source direction (0 ahead, positive to the right) and the
    axis of the left (-1) or right (+1) ear."""
    axis = 90.0 * ear
    diff = abs((azimuth - axis + 180.0) % 360.0 - 180.0)
    return diff


def ear_delay(angle):
    """Seconds from the head's centre to the ear (plus a/c, so never negative)."""
    a_c = RADIUS / SPEED_OF_SOUND
    theta = math.radians(angle)
    if theta < math.pi / 2:
        return a_c * (1.0 - math.cos(theta))
    return a_c * (1.0 + theta - math.pi / 2)


def interaural_delay(azimuth):
    """Seconds by which the left ear lags the right one (negative: the left leads)."""
    return ear_delay(incidence(azimuth, -1)) - ear_delay(incidence(azimuth, 1))


def shadow_filter(angle, rate):
    """(b, a) of the head shadow H(s) = (alpha s + beta) / (s + beta), beta = 2c/a, by the
    bilinear transform: unity gain at DC, alpha at high frequencies."""
    alpha = (1.0 + ALPHA_MIN / 2) + (1.0 - ALPHA_MIN / 2) * math.cos(
        math.radians(angle) / math.radians(THETA_MIN) * math.pi)
    beta = 2.0 * SPEED_OF_SOUND / RADIUS
    k = 2.0 * rate
    a0 = k + beta
    b = [(alpha * k + beta) / a0, (beta - alpha * k) / a0]
    a = [1.0, (beta - k) / a0]
    return b, a


def add_arrival(target, azimuth, ear, delay_samples, gain, rate):
    """Adds one arrival (shadowed, at its fractional ear delay) into a response list."""
    angle = incidence(azimuth, ear)
    b, a = shadow_filter(angle, rate)
    start, frac = dsp.fractional_delay(delay_samples + ear_delay(angle) * rate)
    shaped = dsp.iir_filter(b, a, frac + [0.0] * 96)
    for i, v in enumerate(shaped):
        idx = start + i
        if 0 <= idx < len(target):
            target[idx] += gain * v
