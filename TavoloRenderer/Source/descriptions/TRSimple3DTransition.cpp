/*
 * Works out the pose, visibility and fading of one sublayer at one moment of a transition, so a
 * caller asks once for the leaving and once for the arriving one. Rest values are written first
 * and stand at both ends of the progress; in between, the subtype's case overwrites what it
 * animates. The cases share one eased progress, shifted for the arriving sublayer so that the same
 * formulas carry one away from rest and the other into it.
 */
#include "TavoloRenderer/Source/descriptions/TRSimple3DTransition.hpp"

#include <cmath>

extern "C" void Simple3DTransitionValues(bool source, double p, unsigned subtype, unsigned d, float width,
    float height, bool fade, bool* visible, double* positionX, double* positionY, double* positionZ,
    double* rotationX, double* rotationY, double* rotationZ, double* colorFactor, double* alphaFactor)
{
    *positionX = *positionY = *positionZ = 0.0;
    *rotationX = *rotationY = *rotationZ = 0.0;
    *colorFactor = 1.0;
    *alphaFactor = 1.0;
    *visible = source ? p < 1.0 : p > 0.0;
    // Written as a negation so that a NaN progress also returns here, with the rest values and
    // visible false.
    if (!(p > 0.0 && p < 1.0))
        return;

    // At p = 0.25, s is 0.15625, so e is 0.15625 for the leaving sublayer and -0.84375 for the
    // arriving one. A push with d = 1 and width 800 puts them at x = 125 and -675, always one
    // width apart.
    const double s = 3.0 * p * p - 2.0 * p * p * p;
    const double e = source ? s : s - 1.0;
    const float halfWidth = width / 2.0f;
    const float halfHeight = height / 2.0f;
    const float quarterTurn = static_cast<float>(M_PI / 2.0);
    const double toDegrees = 180.0 / M_PI;

    auto slide = [&] {
        *positionX = d == 1 ? width * e : d == 3 ? -width * e : 0.0;
        *positionY = d == 0 ? height * e : d == 2 ? -height * e : 0.0;
    };

    switch (subtype) {
    case 1: // dip through black
        *visible = source ? p < 0.5 : p > 0.5;
        *colorFactor = source ? (p < 0.5 ? 1.0 - 2.0 * p : 0.0) : (p > 0.5 ? 2.0 * e + 1.0 : 0.0);
        *alphaFactor = *visible ? 1.0 : 0.0;
        break;
    case 2: // dissolve
        if (fade)
            *alphaFactor = source ? 1.0 - s : s;
        break;
    case 3: // push
    case 10: // push with dimming
        slide();
        // The colour factor falls from 1 to 0.3 at the midpoint and climbs back.
        if (subtype == 10)
            *colorFactor = 0.65 + 0.35 * std::cos(2.0 * M_PI * p);
        break;
    case 5: // cover: only the arriving sublayer moves
        if (!source)
            slide();
        break;
    case 6: // uncover: only the leaving sublayer moves
        if (source)
            slide();
        break;
    case 4: { // flip
        *visible = source ? p < 0.5 : p > 0.5;
        double a = d == 0 ? -M_PI : d == 2 ? M_PI : 0.0;
        double b = d == 1 ? M_PI : d == 3 ? -M_PI : 0.0;
        double angleX = a * e;
        double angleY = b * e;
        if (d % 2 == 1) {
            // Cancels the sign of the sine so that z never rises above 0: with d = 1 the leaving
            // angle is positive and k is -1, the arriving angle is negative and k is 1.
            double k = (source == (d == 1)) ? -1.0 : 1.0;
            *positionZ = halfWidth * std::sin(angleY) * k;
        } else {
            double k = (source == (d == 2)) ? -1.0 : 1.0;
            *positionZ = halfHeight * std::sin(angleX) * k;
        }
        *rotationX = angleX * toDegrees;
        *rotationY = angleY * toDegrees;
        break;
    }
    case 7: { // cube: the face turns about an axis half a size behind the layer
        // The two faces stay a quarter turn apart, so when one passes its visibility limit the
        // other is still within it.
        if (d % 2 == 1) {
            double c = d == 1 ? quarterTurn : d == 3 ? -quarterTurn : 0.0;
            double angle = c * e;
            *visible = std::fabs(angle) < 1.2;
            *positionX = halfWidth * std::sin(angle);
            *positionZ = halfWidth * (std::cos(angle) - 1.0);
            *rotationY = angle * toDegrees;
        } else {
            // The signs are opposite to the horizontal case; with the minus in positionY, d = 0
            // moves the leaving face towards +y.
            double c = d == 0 ? -quarterTurn : d == 2 ? quarterTurn : 0.0;
            double angle = c * e;
            *visible = std::fabs(angle) < 1.27;
            *positionY = -halfHeight * std::sin(angle);
            *positionZ = halfHeight * (std::cos(angle) - 1.0);
            *rotationX = angle * toDegrees;
        }
        break;
    }
    case 8: { // spin
        double q = p <= 0.5 ? p : 1.0 - p;
        // q mirrors the second half onto the first, so f goes from 0 to 1 at the midpoint and
        // back; q = 0.25 gives 0.75 - 0.25 = 0.5.
        double f = 12.0 * q * q - 16.0 * q * q * q;
        *positionZ = -7.0 * f - (source ? 0.001 : 0.0);
        *rotationZ = -720.0 * s;
        *alphaFactor = source ? 1.0 - s : s;
        break;
    }
    default: // 0, 9, 11 and above: rest
        break;
    }
}
