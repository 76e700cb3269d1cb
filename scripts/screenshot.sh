#!/usr/bin/env bash
# Takes docs/main-window-online.png: the main window in online mode showing the sample
# catalogue of the emulator, under Xvfb. Run after a build (scripts/build.sh); BUILD_DIR
# names another build folder. Needs xvfb, x11-utils (xwininfo) and imagemagick (import).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
bin="${BUILD_DIR:-build}/bin"
cp "$bin/tavrin-atlas" "$bin/libtavrin-pdfviewer.so" "$run/"
cp tools/emulator/data/ZXData.ini "$run/"
# A few atlases already downloaded, so both presence marks show.
mkdir -p "$run/网络下载PDF"
touch "$run/网络下载PDF/12J201 平屋面建筑构造.pdf" "$run/网络下载PDF/15J401 钢梯.pdf" \
      "$run/网络下载PDF/14D504 接地装置安装.pdf"

cat > "$run/shoot.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
cd "$1"
./tavrin-atlas &
pid=$!
sleep 4
id=$(xwininfo -root -tree | grep 'Tavrin' | head -1 | awk '{print $1}')
import -window "$id" "$2"
kill "$pid"
wait "$pid" 2>/dev/null || true
INNER
chmod +x "$run/shoot.sh"
xvfb-run -a -s "-screen 0 1600x1000x24" "$run/shoot.sh" "$run" "$root/docs/main-window-online.png"
echo "wrote docs/main-window-online.png"
