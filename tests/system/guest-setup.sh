#!/bin/sh
# Runs inside the new Debian root (chroot, as root) while tests/system/kiosk_vm.py builds
# the VM's image: first the README's deployment steps for a device without a desktop,
# word for word as an operator types them, then what only the test machine needs (a root
# file system on /dev/vda, a login on the serial console, the journal sent to the host).
set -eu
export DEBIAN_FRONTEND=noninteractive
deb=$(ls /tmp/kestrova-viewer_*.deb)

# The README's steps ("A Debian 12 device without a desktop"). apt installs Recommends as
# "apt install ./deb" does on a device.
apt-get install -y -q -o APT::Install-Recommends=true "$deb"
cp -r /tmp/presentation/. /var/lib/kestrova-viewer/content/
chown -R kestrova:kestrova /var/lib/kestrova-viewer/content
status=0
HOME=/tmp kestrova-check /var/lib/kestrova-viewer/content || status=$?
if [ "$status" -ge 2 ]; then
    echo "guest-setup: kestrova-check says the test presentation will not play" >&2
    exit 1
fi
sed -i 's/^KESTROVA_SESSION=.*/KESTROVA_SESSION=kiosk/' /etc/default/kestrova-viewer
# Proof of play and metrics, as the settings file's comments suggest.
sed -i 's|^KESTROVA_OPTIONS=.*|KESTROVA_OPTIONS="--proof-of-play /var/lib/kestrova-viewer/played.jsonl --metrics-file /var/lib/kestrova-viewer/kestrova.prom"|' /etc/default/kestrova-viewer
systemctl disable kestrova-viewer
systemctl enable kestrova-viewer-kiosk

# The test machine.
echo kestrova-vm >/etc/hostname
echo '/dev/vda / ext4 rw,errors=remount-ro 0 1' >/etc/fstab
passwd -d root >/dev/null
mkdir -p /var/log/journal
install -m 0644 /tmp/kestrova-vm-journal.service /tmp/kestrova-vm-command.service /etc/systemd/system/
install -m 0755 /tmp/kestrova-vm-command /tmp/kestrova-vm-webprocesses /usr/local/sbin/
systemctl enable kestrova-vm-journal.service kestrova-vm-command.service
