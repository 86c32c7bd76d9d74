# Ellipses large next to the buffer are drawn from the rows and columns that
# can show; the result must be the pixels the step-by-step trace draws in a
# large buffer, seen through small windows placed along the curve.
import framebuf

F = framebuf
BW, BH = 420, 320
big = F.FrameBuffer(bytearray(BW * BH), BW, BH, F.GS8)
WW, WH = 9, 7
win = F.FrameBuffer(bytearray(WW * WH), WW, WH, F.GS8)

cases = [(210, 160, 200, 150), (210, 160, 150, 150), (210, 160, 50, 155), (210, 160, 205, 20),
         (210, 160, 0, 140), (210, 160, 180, 0), (210, 160, 137, 91)]
windows = drawn = 0
for cx, cy, a, b in cases:
    for fill, mask in ((False, 15), (True, 15), (True, 5), (False, 10)):
        big.fill(0)
        big.ellipse(cx, cy, a, b, 1, fill, mask)
        for wx in range(cx - a - 4, cx + a, 37):
            for wy in range(cy - b - 3, cy + b, 29):
                if not (0 <= wx and wx + WW <= BW and 0 <= wy and wy + WH <= BH):
                    continue
                win.fill(0)
                win.ellipse(cx - wx, cy - wy, a, b, 1, fill, mask)
                drawn += any(win.pixel(x, y) for y in range(WH) for x in range(WW))
                for y in range(WH):
                    for x in range(WW):
                        if win.pixel(x, y) != big.pixel(wx + x, wy + y):
                            print("differs", cx, cy, a, b, fill, mask, wx, wy, x, y)
                windows += 1
print("windows", windows, "with pixels", drawn)
