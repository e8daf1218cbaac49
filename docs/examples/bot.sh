#!/bin/sh
# A bot written from docs/protocol.md alone, in plain POSIX shell: it plays a shooter, walks
# towards the richest zone, shoots the first enemy it sees whenever it may, and pings that enemy
# for its team mates.

me_player=0
zone_x=0 zone_y=0 zone_points=-1
section='' left=0 row=0

while IFS= read -r line; do
    set -- $line
    if [ "$left" -gt 0 ]; then
        # A line of the current section.
        case $section in
        SPAWN_INFO)
            [ "$row" -eq 0 ] && me_player=$2 ;;
        ZONES)
            if [ "$4" -gt "$zone_points" ]; then
                zone_x=$1 zone_y=$2 zone_points=$4
            fi ;;
        MY_BOT)
            case $row in
            0) my_x=$1 my_y=$2 ;;
            2) cooldown=$1 ;;
            esac ;;
        VISIBLE_BOTS)
            if [ "$4" -ne "$me_player" ] && [ -z "$enemy" ]; then
                enemy="$1 $2"
            fi ;;
        esac
        row=$((row + 1))
        left=$((left - 1))
        continue
    fi
    case $1 in
    INIT)
        kind=init
        echo "$GRIDARENA_BOT enters the map in turn $2" >&2 ;;
    TURN) kind=turn turn=$2 enemy='' ;;
    MAP | SPAWN_INFO | ZONES | MY_BOT | VISIBLE_BOTS | VISIBLE_BULLETS | PINGS)
        section=$1 left=$2 row=0 ;;
    .)
        # The message is complete: answer it, then the line holding a single dot.
        if [ "$kind" = init ]; then
            echo 1
        else
            if [ -n "$enemy" ]; then
                [ "$cooldown" -eq 0 ] && echo "SHOOT $enemy"
                echo "PING $enemy 1"
            fi
            # One step towards the zone; on odd turns along y first, to get round obstacles.
            dx=$((zone_x - my_x)) dy=$((zone_y - my_y))
            step_x=0 step_y=0
            [ "$dx" -gt 0 ] && step_x=1
            [ "$dx" -lt 0 ] && step_x=-1
            [ "$dy" -gt 0 ] && step_y=1
            [ "$dy" -lt 0 ] && step_y=-1
            if [ $((turn % 2)) -eq 1 ] && [ "$step_y" -ne 0 ] || [ "$step_x" -eq 0 ]; then
                step_x=0
            else
                step_y=0
            fi
            echo "MOVE $((my_x + step_x)) $((my_y + step_y))"
        fi
        echo . ;;
    esac
done
