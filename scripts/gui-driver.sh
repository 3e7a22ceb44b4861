# Drives the program's window with xdotool, as a user would: sourced by
# scripts/demo-transfer.sh, scripts/run.sh and tests/alsa/transfer_to_emulator.sh.
# Every step waits for what it needs instead of a fixed time: a window counts
# once it is mapped and its geometry has stayed put, and a click that should
# open a popup is checked to have opened one before any key goes to it.
# Needs GUI_PID, the program's process id, for the popup checks.

# The panel's widgets as x y width height inside the panel, as
# VTZareZuzaComponent::resized() places them (ui/VTZareZuzaComponent.cpp).
PANEL_MIDI_IN=(32 40 232 24)
PANEL_MIDI_OUT=(32 96 232 24)
PANEL_OPEN_SMF=(96 192 104 32)
PANEL_DESTINATION=(32 256 112 24)
PANEL_UPDATE=(160 252 104 32)
PANEL_STATUS=(32 320 224 24)
# The panel inside the window: 1 pixel of border, then the title bar
# (VTZareZuzaAppWindow::titleBarHeight, 24).
PANEL_OFFSET_X=1
PANEL_OFFSET_Y=25

# Deadlines, not counts of tries: in the ALSA test machine every step is slow.
gui_window() {   # NAME-REGEX [SECONDS]: prints the id of the visible, settled window
    local name="$1" end=$((SECONDS + ${2:-30})) w last="" same=0 X Y WIDTH HEIGHT SCREEN
    while [ $SECONDS -lt $end ]; do
        w=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n1)
        if [ -n "$w" ]; then
            eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || true
            if [ "$X $Y $WIDTH $HEIGHT" = "$last" ]; then
                same=$((same + 1))
                # Unchanged over three reads, 0.1 s apart: placed and mapped.
                [ $same -ge 2 ] && { echo "$w"; return 0; }
            else
                same=0; last="$X $Y $WIDTH $HEIGHT"
            fi
        fi
        sleep 0.1
    done
    echo "gui-driver: no settled window '$name'" >&2
    return 1
}

gui_window_gone() {   # NAME-REGEX [SECONDS]
    local end=$((SECONDS + ${2:-20}))
    while xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.1
    done
}

gui_panel() {   # WINDOW-ID: sets PX PY, the panel's top left on the screen
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$1")"
    PX=$((X + PANEL_OFFSET_X)); PY=$((Y + PANEL_OFFSET_Y))
}

gui_point() {   # WIDGET-ARRAY-NAME [DX DY]: moves the pointer to the widget's centre, plus DX DY
    local -n r="$1"
    xdotool mousemove $((PX + r[0] + r[2] / 2 + ${2:-0})) $((PY + r[1] + r[3] / 2 + ${3:-0}))
}

gui_click() {   # WIDGET-ARRAY-NAME [DX DY]
    gui_point "$@"; xdotool click 1
}

gui_popups() {   # how many windows of the program are showing
    xdotool search --onlyvisible --pid "$GUI_PID" 2>/dev/null | wc -l
}

gui_click_for_popup() {   # WIDGET-ARRAY-NAME [SECONDS]: clicks, then waits until a new window shows
    local before end=$((SECONDS + ${2:-5}))
    before=$(gui_popups)
    gui_click "$1"
    until [ "$(gui_popups)" -gt "$before" ]; do
        [ $SECONDS -lt $end ] || { echo "gui-driver: no popup opened from $1" >&2; return 1; }
        sleep 0.05
    done
    sleep 0.2   # its first paint; keys go to what is under the pointer
}

gui_status_crop() {   # OUTPUT.png: the status box as on the screen
    local r=("${PANEL_STATUS[@]}")
    import -window root -crop "${r[2]}x${r[3]}+$((PX + r[0]))+$((PY + r[1]))" +repage "$1"
}
