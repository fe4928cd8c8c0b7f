#!/usr/bin/env python3
"""Writes tests/fixtures/msfs_acquisition_frames.json, the frame pair of the packaged MSFS
acquisition self-check, from the recorded approach of tests/fixtures/msfs_contract_packets.jsonl.

The recording replies every 50 ms; the pair takes its first and third reply, 100 ms apart as at
the connector's 20 Hz, so that a queued burst (both replies inside 20 ms) cannot hold the
simulator time between them. The third reply is renumbered as the one right after the first
(connector packet, delivery, request, trigger and NAV sequences), so the pair reads as two
consecutive replies of one connection.

Usage: tests/tools/make_msfs_acquisition_frames.py   (from the repository root)
"""

import json
import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
SOURCE = ROOT / "tests/fixtures/msfs_contract_packets.jsonl"
TARGET = ROOT / "tests/fixtures/msfs_acquisition_frames.json"


def main():
    packets = [json.loads(line)["packet"] for line in SOURCE.read_text(encoding="utf-8").splitlines()
               if line.strip() and json.loads(line)["case"] == "airliner_approach"]
    first, second = packets[0], json.loads(json.dumps(packets[2]))
    second["connector_packet_sequence"] = first["connector_packet_sequence"] + 1
    second["msfs_definition_delivery"]["sequence"] = first["msfs_definition_delivery"]["sequence"] + 1
    request = second["msfs_acquisition_request"]
    request["request_id"] = first["msfs_acquisition_request"]["request_id"] + 1
    request["frame_trigger_request_id"] = request["request_id"]
    second["msfs_nav_diagnostics"]["sequence"] = first["msfs_nav_diagnostics"]["sequence"] + 1
    TARGET.write_text(json.dumps([first, second], indent=1) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
