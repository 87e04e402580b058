# Sourced by the whole-process benchmarks, which keep one line of space-separated figures per
# run in "$work/<name>.txt": `field NAME N` gives the Nth figure of every run, and `median`
# the median of numbers on standard input (lines starting with '-', a run that gave no
# figure, are left out; 0 when none is left).
median() { grep -v '^-' | sort -n | awk '{a[NR]=$1} END {print (NR ? a[int((NR+1)/2)] : 0)}'; }
field() { cut -d' ' -f"$2" "$work/$1.txt"; }
