// The demo program run inside the test executable ("--as-program"): the
// program's own RunOptions and run_game, plus a frame hook and an overlay
// painter that read the presented picture back from the renderer and push
// host events at chosen frames. Steered by the environment:
//   WINDOW_DEMO_READBACK_DIR, _FROM, _TO   write the read-back picture of
//                                          frames FROM..TO as r_<frame>.png
//   WINDOW_DEMO_READBACK_FULL=1            ... at the window's own size
//                                          instead of one pixel a block
//   WINDOW_DEMO_HOLD=key|pad, _HOLD_FROM   hold Right from that frame: the
//                                          D key (keybinds.ini binds it) or
//                                          a virtual joystick's d-pad
//   WINDOW_DEMO_BACKGROUND_AT              push the going-to-background
//                                          events at that frame, and a quit
//                                          300 ms later (while the program
//                                          waits for the foreground)
//   WINDOW_DEMO_KEYS=frame:key,...;...     press and release keys (esc, ret,
//                                          up, down, left, right) at frame
//                                          starts, e.g. to drive the menu
//   WINDOW_DEMO_TOUCH=1                    a touch handler that holds A;
//                                          prints KEYINPUT changes and, at
//                                          the end, the key-synth log
//   WINDOW_DEMO_FINGER_A=frame             a finger on the on-screen pad's A
//                                          from that frame for 30 frames;
//                                          prints KEYINPUT changes
#pragma once

int run_demo_as_program(int argc, char** argv);
