# Sourced by the end-to-end suite under Wine (not a test itself): sets the current user's proxy
# of the Wine prefix as Internet Options keeps it, and puts back what was there before.
#
#   set_system_proxy PROXY_LIST BYPASS_LIST   saves the earlier state first (once)
#   restore_system_proxy                      does nothing when nothing was saved
#
# WinHTTP reads the value DefaultConnectionSettings: the DWORDs 0x46 and a counter, the flags
# (2: the proxy set by hand is in use; 8, automatic detection, stays off so that nothing asks
# the network), then the proxy list, the bypass list and the script URL, each as a DWORD
# length and its ASCII bytes. With no value at all WinHTTP reports automatic detection.

system_proxy_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections'
system_proxy_value=DefaultConnectionSettings
system_proxy_saved=  # "no key", "no value" or the value's bytes in hex; empty when not saved

little_endian_dword() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
counted_text() { little_endian_dword "${#1}"; printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }

set_system_proxy() {  # PROXY_LIST BYPASS_LIST
  if [ -z "$system_proxy_saved" ]; then
    if ! wine reg query "$system_proxy_key" >/dev/null 2>&1; then
      system_proxy_saved="no key"
    else
      system_proxy_saved=$(wine reg query "$system_proxy_key" /v "$system_proxy_value" 2>/dev/null |
        tr -d '\r' | awk -v name="$system_proxy_value" '$1 == name { print $3 }')
      [ -n "$system_proxy_saved" ] || system_proxy_saved="no value"
    fi
  fi
  local blob
  blob=$(little_endian_dword 0x46)$(little_endian_dword 0)$(little_endian_dword 2)
  blob+=$(counted_text "$1")$(counted_text "$2")$(counted_text "")
  wine reg add "$system_proxy_key" /v "$system_proxy_value" /t REG_BINARY /d "$blob" /f >/dev/null 2>&1
}

restore_system_proxy() {
  case $system_proxy_saved in
  "") return 0 ;;
  "no key") wine reg delete "$system_proxy_key" /f >/dev/null 2>&1 ;;
  "no value") wine reg delete "$system_proxy_key" /v "$system_proxy_value" /f >/dev/null 2>&1 ;;
  *) wine reg add "$system_proxy_key" /v "$system_proxy_value" /t REG_BINARY \
       /d "$system_proxy_saved" /f >/dev/null 2>&1 ;;
  esac
  system_proxy_saved=
}
