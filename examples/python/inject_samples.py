#!/usr/bin/env python3
"""Injects samples given as JSON into a DDS domain in MESSAGE_INJECTION.

Usage: inject_samples.py [--writer NAME] [--seconds N] [--dds PATH]... DOMAIN SAMPLE...

Each SAMPLE is a JSON text ('{"SampleData": {...}}') or a file of such texts, one per line (blank lines are
skipped; "-" reads standard input). Every sample is checked against the writer's type first: when one does
not fit, each such sample is reported with where it came from and nothing is written. Then the samples are
written in order and the writer stays for N seconds (default 5), so that readers that join late still get them
when its QoS keeps them. The participant is "Participants::Injector" of the DDS XML files given with --dds
(default: examples/data/injection, whose writer Pub::ReadingWriter writes Plant::Reading on topic
"Readings"). The engine log goes to the system's temporary folder.
"""

import argparse
import os
import sys
import tempfile
import time

import velorin_tessalink_py as vt

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")


def samples_of(arguments):
    """(where, JSON text) of every sample, in the order given."""
    for position, argument in enumerate(arguments, 1):
        if argument.lstrip().startswith("{"):
            yield "sample argument %d" % position, argument
            continue
        lines = sys.stdin if argument == "-" else open(argument, encoding="utf-8")
        with lines:
            for number, line in enumerate(lines, 1):
                if line.strip():
                    yield "%s:%d" % (argument, number), line


def main():
    parser = argparse.ArgumentParser(description="Injects JSON samples into a DDS domain.")
    parser.add_argument("domain", type=int, metavar="DOMAIN")
    parser.add_argument("samples", nargs="+", metavar="SAMPLE", help="a JSON text, or a file of one per line")
    parser.add_argument("--writer", default="Pub::ReadingWriter", help="data writer (publisher::writer)")
    parser.add_argument("--seconds", type=float, default=5, help="how long the writer stays after the last sample")
    parser.add_argument("--dds", action="append", metavar="PATH",
                        help="DDS XML type and participant files or folders (repeatable)")
    arguments = parser.parse_args()
    try:
        samples = list(samples_of(arguments.samples))
    except OSError as failure:
        parser.error(str(failure))

    factory = vt.FactoryConfiguration()
    factory.loggerConfiguration.path = tempfile.gettempdir()
    vt.Tessalink.SetFactoryConfiguration(factory)
    config = vt.EngineConfiguration()
    config.engineOperationMode = vt.EngineOperationMode.MESSAGE_INJECTION
    for path in arguments.dds or [os.path.join(DATA, "injection")]:
        config.ddsConfigurationFilesPath.append(path)
    config.domainParticipantName = "Participants::Injector"
    config.domainId = arguments.domain

    engine = vt.Tessalink()
    engine.Init(config)
    try:
        engine.Run()
        refused = 0
        for where, text in samples:
            try:
                engine.InjectMessage(arguments.writer, text, validateOnly=True)
            except RuntimeError as failure:
                refused += 1
                print("%s: %s" % (where, failure), file=sys.stderr)
        if refused:
            print("%d of %d samples refused: nothing written" % (refused, len(samples)), file=sys.stderr)
            return 1
        for where, text in samples:
            engine.InjectMessage(arguments.writer, text)
        print("%d samples written by %s; it stays %g s" % (len(samples), arguments.writer, arguments.seconds),
              file=sys.stderr)
        time.sleep(arguments.seconds)
    finally:
        engine.Shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
