"""Every language-model family of the module beside the local stand-in that
answers like its service, for behaviours that every family must share: one
table of scenarios, run against each family.

    @pytest.mark.parametrize("family", FAMILIES, ids=str)
    def test_x(family):
        with family.stand_in() as service:
            model = family.model(service.base_url)
"""

import dataclasses
from typing import Callable

import drelvo
from anthropic_stand_in import AnthropicStandIn
from bedrock_stand_in import ACCESS_KEY, SECRET_KEY, BedrockStandIn
from cohere_stand_in import CohereStandIn
from google_stand_in import GoogleStandIn
from mistral_stand_in import MistralStandIn
from openai_stand_in import OpenAIStandIn
from xai_stand_in import XaiStandIn

VERTEX_PATH = "/v1beta1/projects/my-proj/locations/us-central1/publishers/google"


@dataclasses.dataclass(frozen=True)
class Family:
    name: str
    stand_in: type
    # The family's model on the stand-in, given the stand-in's base URL.
    model: Callable[[str], drelvo.Model]

    def __str__(self):
        return self.name


FAMILIES = [
    Family("openai", OpenAIStandIn, lambda url: drelvo.openai("k", "gpt-4o-mini", url)),
    Family("azure", OpenAIStandIn, lambda url: drelvo.azure("k", "", "deployment", None, url)),
    Family("anthropic", AnthropicStandIn, lambda url: drelvo.anthropic("k", "claude-sonnet-4-5", url)),
    Family("anthropic_aws", AnthropicStandIn,
           lambda url: drelvo.anthropic_aws("k", "us-east-1", "claude-sonnet-4-5", url + "/v1/")),
    Family("gemini", GoogleStandIn, lambda url: drelvo.google("k", "gemini-2.5-flash", url + "/v1beta/")),
    Family("vertex", GoogleStandIn,
           lambda url: drelvo.vertex("t", "my-proj", "us-central1", "gemini-2.5-flash", url + VERTEX_PATH)),
    Family("bedrock", BedrockStandIn,
           lambda url: drelvo.bedrock(ACCESS_KEY, SECRET_KEY, "us-east-1", "anthropic.claude-3-5-sonnet", url + "/")),
    Family("cohere", CohereStandIn, lambda url: drelvo.cohere("k", "command-a", url)),
    Family("mistral", MistralStandIn, lambda url: drelvo.mistral("k", "mistral-large", url + "/")),
    Family("xai", XaiStandIn, lambda url: drelvo.xai("k", "grok-4", url + "/")),
]
